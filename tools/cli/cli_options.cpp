/*
 * Turns a command line into typed values and stops the program with one message when something on
 * it is wrong. A tool prepares its CLI::App with Setup, adds options through Value, Flag and
 * SetOption, and hands over to ParseOrExit, which calls Parse. The callbacks given to Value
 * receive raw text, which Number, Whole and Numbers can convert and check. Refusals travel as
 * BadOption exceptions carrying the finished message, with CLI11's own errors converted in Parse.
 * ParseOrExit prints them to standard error and exits with status 2.
 */
#include "tools/cli/cli_options.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include "common/numtext.h"

namespace pellox::cli {

namespace {

std::string Text(double v) { return FormatG(v, 0, 10); }

// The help as the tools print it: usage first, then what the program does, the groups of
// options with their texts, and the notes.
class Formatter : public CLI::Formatter {
 public:
  explicit Formatter(std::string usage) : usage_(std::move(usage)) {}

  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    std::string out = "Usage: " + usage_ + "\n";
    if (!app->get_description().empty()) out += "\n" + app->get_description() + "\n";
    for (const std::string& group : app->get_groups()) {
      const auto opts = app->get_options(
          [&group](const CLI::Option* o) { return o->get_group() == group && o->nonpositional(); });
      // An empty group name is CLI11's way to hide an option, so such options stay out of the
      // help, and a group holding only positionals gets no heading.
      if (group.empty() || opts.empty()) continue;
      out += "\n" + group + ":\n";
      for (const CLI::Option* o : opts) out += make_option(o, false);
    }
    if (!app->get_footer().empty()) out += "\n" + app->get_footer() + "\n";
    return out;
  }

 private:
  std::string usage_;
};

// CLI11's words for an option without its value ("--robot: 1 required TEXT missing") and for
// a switch given a value ("json was given a disallowed flag override") in the tools' words.
std::string MismatchText(const CLI::App& app, const std::string& what) {
  const size_t colon = what.find(':');
  if (colon != std::string::npos && what.rfind("--", 0) == 0) {
    const std::string name = what.substr(0, colon);
    const CLI::Option* o = app.get_option_no_throw(name);
    // A switch has type size 0 in CLI11, so only options that take a value get this message:
    // "--robot: 1 required TEXT missing" becomes "--robot needs a value".
    if (o && o->get_type_size() > 0) return name + " needs a value";
  }
  if (what.find("flag override") != std::string::npos)
    return "--" + what.substr(0, what.find(' ')) + " takes no value";
  return what;
}

}  // namespace

double Number(const std::string& option, const std::string& text) {
  // The whole text is the number: a blank around it (" 3", from a quoted shell word) is a
  // typing slip on a command line, not a value to guess.
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  double v = 0;
  if (text.empty() || blank(text.front()) || blank(text.back()) || !TryStrToFloat(text, v))
    throw BadOption(option + ": \"" + text + "\" is not a number");
  return v;
}

double Number(const std::string& option, const std::string& text, double lo, double hi,
              bool above_lo) {
  const double v = Number(option, text);
  // With above_lo the lower bound itself is refused, while the upper bound is accepted in both
  // cases. For the range 0.5 to 1.5, "2" fails and the message reads "must be from 0.5 to 1.5, not
  // "2"".
  if ((above_lo ? v > lo : v >= lo) && v <= hi) return v;
  std::string range;
  if (std::isinf(hi))
    range = above_lo ? "must be above " + Text(lo)
                     : (lo == 0 ? "must not be negative" : "must be at least " + Text(lo));
  else if (std::isinf(lo))
    range = "must be at most " + Text(hi);
  else
    range = (above_lo ? "must be above " + Text(lo) + " and at most "
                      : "must be from " + Text(lo) + " to ") +
            Text(hi);
  throw BadOption(option + ": " + range + ", not \"" + text + "\"");
}

// Reads through Number, so "2e0" is accepted as 2 while "2.5" is refused. The range is checked on
// the double before the cast, because converting a value that does not fit int64_t is undefined.
int64_t Whole(const std::string& option, const std::string& text, int64_t lo, int64_t hi) {
  const double v = Number(option, text);
  if (v != std::floor(v)) throw BadOption(option + ": \"" + text + "\" is not a whole number");
  if (!(v >= static_cast<double>(lo) && v <= static_cast<double>(hi)))
    throw BadOption(option + ": must be a whole number from " + std::to_string(lo) + " to " +
                    std::to_string(hi) + ", not \"" + text + "\"");
  return static_cast<int64_t>(v);
}

std::vector<double> Numbers(const std::string& option, const std::string& text, size_t n,
                            const std::string& names, std::vector<std::string>* texts) {
  // Every comma counts: "1,2,3," is four parts, the last one empty.
  std::vector<double> v;
  std::vector<std::string> parts;
  bool ok = true;
  for (size_t begin = 0;;) {
    const size_t comma = text.find(',', begin);
    // After the last comma, comma is npos and the oversized length makes substr run to the end of
    // the text. For "1,2,3," begin is then 6, the text's length, which substr allows and answers
    // with an empty part.
    parts.push_back(text.substr(begin, comma - begin));
    double x = 0;
    // Once one part has failed, later parts are no longer converted and go in as 0. Those zeros
    // never reach the caller, since the check after the loop throws.
    ok = ok && TryStrToFloat(parts.back(), x);
    v.push_back(x);
    if (comma == std::string::npos) break;
    begin = comma + 1;
  }
  if (!ok || v.size() != n)
    throw BadOption(option + ": expected " + std::to_string(n) + " numbers " + names +
                    " separated by commas, not \"" + text + "\"");
  // Filled only on success, so after a refusal the caller's vector is as it was.
  if (texts) *texts = std::move(parts);
  return v;
}

CLI::Option* Value(CLI::App& app, const std::string& name, const std::string& value_name,
                   const std::string& help, std::function<void(const std::string&)> take,
                   bool in_order) {
  CLI::Option* o = app.add_option_function<std::string>(name, std::move(take), help);
  o->option_text(value_name);
  // Every occurrence's value, the ones a later occurrence overrides included.
  o->check(CLI::Validator(
      [name](std::string& text) -> std::string {
        // One leading dash is let through so that negative numbers such as "-1" reach the option's
        // own range check. Two dashes mean the next option was swallowed as the value.
        if (text.empty() || text.rfind("--", 0) == 0)
          throw BadOption(name + " needs a value, not \"" + text + "\"");
        return {};
      },
      ""));
  // In order, take runs at each occurrence as it is parsed, so repeats add up and options can
  // override one another by position. Otherwise take runs once, with the last occurrence's value.
  if (in_order)
    o->trigger_on_parse();
  else
    o->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  return o;
}

// The callback keeps a reference, so target must outlive the parse; it is left untouched when the
// switch is absent.
CLI::Option* Flag(CLI::App& app, const std::string& name, const std::string& help, bool& target,
                  bool value) {
  return app
      .add_flag_callback(
          name, [&target, value] { target = value; }, help)
      ->disable_flag_override();
}

void Setup(CLI::App& app, const std::string& usage, const std::string& help_group,
           size_t column_width) {
  // CLI11 turns this style on by default on Windows, where a word starting with "/" would be read
  // as an option.
  app.allow_windows_style_options(false);
  app.allow_extras(true);  // told apart below: an unknown option, a stray argument
  app.set_help_flag("-h,--help", "this text")->group(help_group);
  app.set_version_flag("--version", std::string(PELLOX_VERSION), "the program's version")
      ->group(help_group);
  auto f = std::make_shared<Formatter>(usage);
  f->column_width(column_width);
  app.formatter(f);
}

Outcome Parse(CLI::App& app, const std::vector<std::string>& args) {
  // --help and --version win over anything else on the line, a bad value included.
  const auto asked = [&app]() -> std::optional<Outcome> {
    if (app.get_help_ptr() && app.get_help_ptr()->count() > 0) return Outcome::kHelp;
    if (app.get_version_ptr() && app.get_version_ptr()->count() > 0) return Outcome::kVersion;
    return std::nullopt;
  };
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // as CLI11 takes them
  // CLI11's exceptions derive from one another and finally from std::runtime_error, so the
  // handlers run from narrow to wide. A wider one placed earlier would take the cases meant for
  // those below it.
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return Outcome::kHelp;
  } catch (const CLI::CallForVersion&) {
    return Outcome::kVersion;
  } catch (const CLI::ArgumentMismatch& e) {
    if (const auto a = asked()) return *a;
    throw BadOption(MismatchText(app, e.what()));
  } catch (const CLI::ParseError& e) {
    if (const auto a = asked()) return *a;
    throw BadOption(e.what());
  } catch (const std::runtime_error&) {
    if (const auto a = asked()) return *a;
    throw;
  }
  if (const auto a = asked()) return *a;
  bool options_ended = false;  // after "--" every word is an argument, never an option
  for (const std::string& r : app.remaining()) {
    if (r == "--" && !options_ended) {
      options_ended = true;
      continue;
    }
    // A lone "-" counts as an argument. The name is cut at "=", so "--bogus=1" is reported as
    // "--bogus".
    if (!options_ended && r.size() > 1 && r[0] == '-')
      throw BadOption("unknown option " + r.substr(0, r.find('=')));
    throw BadOption("unexpected argument \"" + r + "\"");
  }
  return Outcome::kParsed;
}

// Returns only when the options were parsed; help, version and errors end the process here. argc
// must be at least 1, as argv[0] is skipped.
void ParseOrExit(CLI::App& app, int argc, char** argv, const std::string& program) {
  try {
    switch (Parse(app, std::vector<std::string>(argv + 1, argv + argc))) {
      case Outcome::kHelp:
        std::fputs(app.help().c_str(), stdout);
        std::exit(0);
      case Outcome::kVersion:
        std::printf("%s %s\n", program.c_str(), PELLOX_VERSION);
        std::exit(0);
      case Outcome::kParsed:
        return;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program.c_str(), e.what(), program.c_str());
    std::exit(2);
  }
}

CLI::Option* SetOption(CLI::App& app, std::vector<std::pair<std::string, std::string>>& sets) {
  return Value(
      app, "--set", "NAME=VALUE",
      "set an edit box (--set Ed_GAIN_FWD=0.8), a check box\n"
      "(--set CB_UseLast=1) or CB_ControlMode (0 manual, 1 go-to-pose);\n"
      "may be repeated",
      [&sets](const std::string& v) {
        const size_t eq = v.find('=');
        // Only the first "=" splits, so "A=b=c" gives the value "b=c". An empty value passes here
        // and is left to whoever reads sets, which keeps repeats in command line order.
        if (eq == std::string::npos || eq == 0)
          throw BadOption("--set takes NAME=VALUE, not \"" + v + "\"");
        sets.emplace_back(v.substr(0, eq), v.substr(eq + 1));
      },
      /*in_order=*/true);
}

}  // namespace pellox::cli
