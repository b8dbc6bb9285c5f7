// A text in its composed canonical form: what ICU's own normaliser gives, though a long run of
// marks is put in order before ICU composes it. ICU's own ordering costs the square of a run, so
// only texts of some thousands of bytes are held against it.
#include "FuzzSupport.hpp"

#include "velmot/platform/Unicode.hpp"

#include <unicode/normalizer2.h>

using namespace velmot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16 << 10)
        return 0;
    const icu::UnicodeString text = unicode::fromUtf8(fuzz::bytes(data, size));
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString expected = icu::Normalizer2::getNFCInstance(status)->normalize(text, status);
    fuzz::check(U_SUCCESS(status), "ICU composes the text");
    fuzz::check(unicode::composed(text) == expected, "the composed form is ICU's");
    return 0;
}
