#pragma once

#include <locale>
#include <string>
#include <string_view>
#include <vector>

/// The bytes that separate rules in a rule text. Tab, line feed, vertical tab,
/// form feed and carriage return separate them as well, being white space already.
inline constexpr char RULE_DELIMITERS[] = ", ;";

/// Builds a classification of all 256 byte values in which exactly the
/// delimiters (and the standard white space other than the space) are white space.
/// The caller owns the returned array of `std::ctype<char>::table_size` masks.
std::ctype_base::mask* make_delimiter_table(std::string_view delimiters);

/// A character classification in which the given delimiters count as white space,
/// so that a stream's word extraction splits at them.
class DelimiterClassifier : public std::ctype<char> {
  public:
    explicit DelimiterClassifier(std::string_view delimiters);
    ~DelimiterClassifier() override;

    DelimiterClassifier(const DelimiterClassifier&) = delete;
    DelimiterClassifier& operator=(const DelimiterClassifier&) = delete;

  private:
    mask* table_;  // built by make_delimiter_table; the base only borrows it
};

/// Cuts `text` into the longest runs of bytes that are not delimiters, in order.
/// Never yields an empty token.
std::vector<std::string> split_on_delimiters(std::string_view text, std::string_view delimiters);
