// `zandrel serve`: the conversions as an HTTP service.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zandrel {

// Runs the service until SIGTERM or SIGINT; args follow "serve". Returns
// the exit code.
int RunServe(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace zandrel
