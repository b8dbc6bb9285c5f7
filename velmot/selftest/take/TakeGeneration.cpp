/*
 * Runs the fixed rows for TakeSession::Generation through FixedRows, under a heading of their own.
 */
#include "velmot/selftest/kit/FixedRows.hpp"
#include "velmot/selftest/kit/SelfTest.hpp"
#include "velmot/take/TakeSession.hpp"

namespace velmot {

void SelfTest::takeGeneration(Checks& checks)
{
    checks.heading("TakeSession.Generation");
    FixedRows::takeGeneration<TakeSession::Generation>(checks);
}

} // namespace velmot
