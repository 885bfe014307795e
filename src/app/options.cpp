#include "app/options.hpp"

#include <array>

namespace app {

namespace {

struct Switch {
  const char* name;
  const char* help;
  bool Options::*field;
};

// Declared in this order; listed alphabetically in the usage text.
constexpr std::array<Switch, 3> kSwitches{{
    {"d", "enable debug mode", &Options::debug},
    {"l", "load from local resource", &Options::local},
    {"b", "backend only mode", &Options::backend},
}};

bool parseBool(const std::string& v, bool& out) {
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") { out = true; return true; }
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") { out = false; return true; }
  return false;
}

// In double quotes, with `"` and `\` escaped.
std::string quoteValue(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string usage(const std::string& program) {
  std::string out = "Usage of " + program + ":\n";
  std::array<const Switch*, 3> sorted{&kSwitches[2], &kSwitches[0], &kSwitches[1]};  // b, d, l
  for (const Switch* s : sorted) out += std::string("  -") + s->name + "\t" + s->help + "\n";
  return out;
}

ParseResult parseOptions(const std::string& program, const std::vector<std::string>& args) {
  ParseResult r;
  auto fail = [&](const std::string& msg) {
    r.exitCode = 2;
    r.output = msg + "\n" + usage(program);
    return r;
  };
  for (const std::string& arg : args) {
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-switch ends parsing
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends parsing
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    std::string value;
    bool hasValue = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    const Switch* found = nullptr;
    for (const Switch& s : kSwitches)
      if (name == s.name) found = &s;
    if (!found) {
      if (name == "help" || name == "h") {
        r.exitCode = 0;
        r.output = usage(program);
        return r;
      }
      return fail("flag provided but not defined: -" + name);
    }
    bool on = true;
    if (hasValue && !parseBool(value, on))
      return fail("invalid boolean value " + quoteValue(value) + " for -" + name + ": parse error");
    r.options.*(found->field) = on;
  }
  return r;
}

}  // namespace app
