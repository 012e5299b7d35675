#include "rules/delimiter_classifier.h"

#include <algorithm>
#include <sstream>

std::ctype_base::mask* make_delimiter_table(std::string_view delimiters) {
    using Ctype = std::ctype<char>;
    auto* table = new Ctype::mask[Ctype::table_size];
    std::copy_n(Ctype::classic_table(), Ctype::table_size, table);
    for (const char delimiter : delimiters) {
        table[static_cast<unsigned char>(delimiter)] = Ctype::space;
    }
    // A space that is not a delimiter must become part of a token.
    if (delimiters.find(' ') == std::string_view::npos) {
        table[static_cast<unsigned char>(' ')] = Ctype::alpha;
    }
    return table;
}

DelimiterClassifier::DelimiterClassifier(std::string_view delimiters)
    : std::ctype<char>(make_delimiter_table(delimiters), false),
      table_(const_cast<mask*>(table())) {}

DelimiterClassifier::~DelimiterClassifier() {
    delete[] table_;
}

std::vector<std::string> split_on_delimiters(std::string_view text, std::string_view delimiters) {
    std::istringstream stream{std::string(text)};
    // The locale takes ownership of the classifier and deletes it with the stream.
    stream.imbue(std::locale(stream.getloc(), new DelimiterClassifier(delimiters)));

    std::vector<std::string> tokens;
    for (std::string token; stream >> token;) {
        tokens.push_back(std::move(token));
    }
    return tokens;
}
