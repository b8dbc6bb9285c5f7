/*
 * Builds the message first: the base is initialised before operation is moved from.
 */
#include "velmot/core/Error.hpp"

#include <cstring>

namespace velmot {

PosixError::PosixError(std::string operation, int code)
    : Error(operation + ": " + std::strerror(code))
    , operation_(std::move(operation))
    , code_(code)
{
}

} // namespace velmot
