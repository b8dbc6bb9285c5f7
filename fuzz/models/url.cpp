// A URL as a person types it or a server names it: parsing never throws, a parsed URL written back
// parses to the same components, and the oMLX address a typed text gives is one that parses.
#include "FuzzSupport.hpp"

#include "velmot/models/OMLX.hpp"
#include "velmot/platform/Url.hpp"

using namespace velmot;
using velmot::platform::Url;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto text = fuzz::bytes(data, size);
    if (auto url = Url::parse(text)) {
        auto written = url->absoluteString();
        fuzz::check(Url::parse(written) == url, "a URL written back parses to the same components");
        (void)url->connectHost();
        if (url->host)
            fuzz::check(url->target().starts_with("/"), "a request target with a host begins with a slash");
    }
    if (auto address = OMLX::address(text)) {
        fuzz::check(address->host.has_value(), "a server address has a host");
        fuzz::check(Url::parse(address->absoluteString()) == address, "a server address parses back");
    }
    return 0;
}
