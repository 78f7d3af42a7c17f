#pragma once
// The command lines of the tools, on CLI11: option values read with the program's own number
// reader, one style of message for the operator, and help laid out as the tools print it.
// Limits: long options (and -h) only; each value option takes one value per occurrence.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pellox::cli {

// A bad command line; what() is the message for the operator, naming the option and value.
struct BadOption : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The whole text as a finite number in decimal or exponent form ("0.5", "-3", "1e3"), without
// blanks around it. Throws BadOption `OPTION: "TEXT" is not a number`.
double Number(const std::string& option, const std::string& text);

// A number from `lo` to `hi` (either may be infinite; `above_lo` leaves `lo` out). The
// message gives the range: "must be above 0", "must not be negative", "must be from 1 to 2".
double Number(const std::string& option, const std::string& text, double lo, double hi,
              bool above_lo = false);

// A whole number from `lo` to `hi` (at most 2^53 in size), in any number form that is whole
// ("12", "1e3"; "4.7" and "5x" are refused).
int64_t Whole(const std::string& option, const std::string& text, int64_t lo, int64_t hi);

// "a,b[,c...]" as exactly `n` numbers, none empty; `names` ("X,Y,THETA") says what they
// are. `texts`, when given, gets each number's text as written.
std::vector<double> Numbers(const std::string& option, const std::string& text, size_t n,
                            const std::string& names, std::vector<std::string>* texts = nullptr);

// An option taking one value, shown in the help as "NAME VALUE_NAME". `take` gets the text
// after the command line is read (the last one when the option is given twice), or at once
// in command-line order when `in_order`. An empty value, or one beginning with "--" (the
// next option taken for a value), is refused: "--robot needs a value".
CLI::Option* Value(CLI::App& app, const std::string& name, const std::string& value_name,
                   const std::string& help, std::function<void(const std::string&)> take,
                   bool in_order = false);

// "--set NAME=VALUE", repeatable: each (NAME, VALUE) appended to `sets` in command-line
// order (a later one wins where they are applied); "--set Ed_GAIN_FWD" is refused.
CLI::Option* SetOption(CLI::App& app, std::vector<std::pair<std::string, std::string>>& sets);

// A switch without a value ("--json"; "--json=1" is refused).
CLI::Option* Flag(CLI::App& app, const std::string& name, const std::string& help, bool& target,
                  bool value = true);

// The tools' settings on `app` (called once its options are added): -h/--help ("this text")
// and --version in the group `help_group`, no Windows-style options, and a help text of
// "Usage: USAGE", the description, the groups of options in the order first used, and the
// footer, option texts starting at `column_width`.
void Setup(CLI::App& app, const std::string& usage, const std::string& help_group,
           size_t column_width);

enum class Outcome { kParsed, kHelp, kVersion };

// Reads `args` (without the program name). Throws BadOption (or the std::runtime_error of an
// option's reader) for a bad command line: an unknown option ("unknown option --bogus"),
// an argument that belongs to no option ("unexpected argument stray"), an option without its
// value. --help given anywhere wins over any error.
Outcome Parse(CLI::App& app, const std::vector<std::string>& args);

// Parse for a program's main: prints the help or the version on standard output and exits
// 0, or prints "PROGRAM: MESSAGE" and "Try 'PROGRAM --help'." on standard error and exits 2.
void ParseOrExit(CLI::App& app, int argc, char** argv, const std::string& program);

}  // namespace pellox::cli
