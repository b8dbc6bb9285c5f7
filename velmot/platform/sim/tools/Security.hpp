#pragma once

#include <string>
#include <vector>

namespace velmot::platform::sim {

// Stand-in for the system's `security`, over the simulated machine's certificate store
// (platform::certificateFolder()):
// - `security find-identity -v -p codesigning` lists the code-signing identities in the system's
//   form, `  N) SHA-1 "name"`, a revoked, expired or not yet valid one with its status after the
//   name, then `     N valid identities found`; within the quotes a `"` or `\` is escaped with a backslash
//   and every other control character is written as `\ooo` (three octal digits), so each entry
//   is one whole line;
// - `security find-certificate -c NAME` succeeds when a certificate's name contains NAME.
int security(const std::vector<std::string>& args, std::string& out, std::string& err);

} // namespace velmot::platform::sim
