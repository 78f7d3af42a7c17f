/*
 * Reads the cells out of an XML grid file and writes such a file from a list of cells. ReadCells
 * checks the text as UTF-8, then runs a Reader, a recursive parser that moves one position, p_,
 * through the text and appends cells as it passes their start tags. A parsing method that meets
 * damage stores the reason through Fail and returns false; its callers return at once, so p_ still
 * marks the place when Where turns it into a line and column. WriteCells builds the fixed layout
 * and leaves the escaping of cell texts to AppendEscaped.
 */
#include "settings/grid_text.h"

#include <climits>

#include "settings/ini_text.h"

namespace pellox::grid {

namespace {

// Bounds the recursion between Element and Content, so nesting in the text cannot drive the call
// stack without end. The root is depth 0: depths 0 to 63 are read and an element at depth 64 is
// refused.
constexpr int kMaxDepth = 64;

bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}
bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Picks the sequence length from the size of the code point, then puts six bits in each
// continuation byte. For 233 (0xE9) the second branch gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3
// A9. Surrogates are not checked here; Reference filters them with IsXmlChar first.
void AppendUtf8(unsigned long cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A character XML allows in a document.
bool IsXmlChar(unsigned long cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// "cell" followed by decimal digits only.
bool IsCellName(std::string_view name) {
  if (name.size() <= 4 || name.substr(0, 4) != "cell") return false;
  for (char c : name.substr(4))
    if (c < '0' || c > '9') return false;
  return true;
}

// A cell's index: decimal digits, 0 or more, within an int.
bool ReadIndex(const std::string& text, int* value) {
  // INT_MAX, 2147483647, has ten digits, so ten are enough and keep the sum well within a long
  // long; 9999999999 gets through the loop and is refused by the INT_MAX test. Leading zeros count
  // towards the ten. *value is written only on success.
  if (text.empty() || text.size() > 10) return false;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

struct Attribute {
  std::string name, value;
};

// A recursive reader of one document; stops at the first damage.
class Reader {
 public:
  Reader(std::string_view xml, std::vector<Cell>& cells) : x_(xml), cells_(cells) {}

  // The document; damage stops it. A control character other than tab and the line ends is
  // no XML anywhere: the cells before it are kept, and it is named where it stands.
  bool Document() {
    // Finds the first control character before parsing, since the parsing methods pass over one in
    // text or a comment without noticing. Element compares its position with bad_ so that no cell
    // past it is taken.
    for (size_t i = 0; i < x_.size() && bad_ == std::string_view::npos; ++i) {
      const auto c = static_cast<unsigned char>(x_[i]);
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') bad_ = i;
    }
    const bool ok = Parts();
    // The control character is reported in two cases: parsing succeeded and so missed it, or
    // parsing stopped at or after it. If parsing failed earlier, say with p_ at 40 and bad_ at 90,
    // that damage keeps its own place and reason.
    if (bad_ != std::string_view::npos && (ok || p_ >= bad_)) {
      p_ = bad_;
      return Fail("a control character XML does not allow");
    }
    return ok;
  }

  bool Parts() {
    if (x_.substr(0, 3) == "\xEF\xBB\xBF") p_ = 3;
    // The blank after "<?xml" tells the declaration from an instruction such as
    // "<?xml-stylesheet", which Misc passes over.
    if (x_.substr(p_, 5) == "<?xml" && p_ + 5 < x_.size() && IsBlank(x_[p_ + 5])) {
      if (!Declaration()) return false;
    }
    if (!Misc()) return false;
    if (At("<!DOCTYPE")) {
      if (!DocumentType() || !Misc()) return false;
    }
    if (p_ >= x_.size()) return Fail("the document has no element");
    if (x_[p_] != '<') return Fail("text before the first element");
    if (!Element(0)) return false;
    if (!Misc()) return false;
    if (p_ < x_.size()) return Fail("more after the end of the root element");
    return true;
  }

  std::string Where() const {
    int line = 1, column = 1;
    for (size_t i = 0; i < p_ && i < x_.size(); ++i) {
      if (x_[i] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(x_[i]) & 0xC0) != 0x80) {
        ++column;
      }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
  }
  const std::string& Why() const { return why_; }

 private:
  bool Fail(const std::string& why) {
    why_ = why;
    return false;
  }
  bool At(std::string_view s) const { return x_.substr(p_, s.size()) == s; }
  void SkipBlanks() {
    while (p_ < x_.size() && IsBlank(x_[p_])) ++p_;
  }

  // <?xml version="1.0" encoding="UTF-8"?>: only UTF-8 is read.
  bool Declaration() {
    const size_t end = x_.find("?>", p_);
    if (end == std::string_view::npos) return Fail("the XML declaration does not end");
    const std::string_view decl = x_.substr(p_, end - p_);
    const size_t enc = decl.find("encoding");
    // A declaration that names no encoding is accepted. Where one is named, its value ends at the
    // same kind of quote that opened it; a missing opening quote carries npos into q2, so one test
    // covers both.
    if (enc != std::string_view::npos) {
      const size_t q = decl.find_first_of("\"'", enc);
      const size_t q2 = q == std::string_view::npos ? q : decl.find(decl[q], q + 1);
      if (q2 == std::string_view::npos) return Fail("the XML declaration is damaged");
      std::string name(decl.substr(q + 1, q2 - q - 1));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name != "utf-8" && name != "utf8")
        return Fail("the encoding \"" + name + "\" is not UTF-8");
    }
    p_ = end + 2;
    return true;
  }

  // "<!DOCTYPE CONFIG>" names the root and is passed over; declarations inside one (entities
  // that would expand) are not read.
  bool DocumentType() {
    const size_t end = x_.find('>', p_);
    if (end == std::string_view::npos) return Fail("the document type does not end");
    // In "<!DOCTYPE CONFIG [<!ENTITY a "b">]>" the first ">" is the one closing the entity, and
    // the "[" lies before it, so looking only up to there is enough to refuse the inner
    // declarations.
    if (x_.substr(p_, end - p_).find('[') != std::string_view::npos)
      return Fail("a document type with declarations is not read");
    p_ = end + 1;
    return true;
  }

  // Blanks, comments and processing instructions between the parts of the document.
  bool Misc() {
    for (;;) {
      SkipBlanks();
      if (At("<!--")) {
        if (!Comment()) return false;
      } else if (At("<?")) {
        if (!Instruction()) return false;
      } else {
        return true;
      }
    }
  }

  bool Comment() {
    // The search starts after the four characters of "<!--", so the opening dashes are not taken
    // for the end. XML allows "--" in a comment only as part of "-->", so the first one found must
    // have ">" after it; otherwise p_ moves there for the error.
    const size_t end = x_.find("--", p_ + 4);
    if (end == std::string_view::npos) return Fail("a comment does not end");
    if (end + 2 >= x_.size() || x_[end + 2] != '>') {
      p_ = end;
      return Fail("\"--\" inside a comment");
    }
    p_ = end + 3;
    return true;
  }

  bool Instruction() {
    p_ += 2;
    if (p_ >= x_.size() || !IsNameStart(static_cast<unsigned char>(x_[p_])))
      return Fail("a processing instruction without a name");
    const size_t end = x_.find("?>", p_);
    if (end == std::string_view::npos) return Fail("a processing instruction does not end");
    p_ = end + 2;
    return true;
  }

  bool Name(std::string* name) {
    const size_t start = p_;
    if (p_ >= x_.size() || !IsNameStart(static_cast<unsigned char>(x_[p_])))
      return Fail("a name was expected");
    while (p_ < x_.size() && IsNameChar(static_cast<unsigned char>(x_[p_]))) ++p_;
    *name = std::string(x_.substr(start, p_ - start));
    return true;
  }

  // "&amp;", "&#10;", ... at p_ (which is at '&'), decoded onto `out`.
  bool Reference(std::string* out) {
    const size_t semi = x_.find(';', p_);
    if (semi == std::string_view::npos || semi - p_ > 12) return Fail("a bad character reference");
    const std::string_view ref = x_.substr(p_ + 1, semi - p_ - 1);
    if (ref == "amp")
      *out += '&';
    else if (ref == "lt")
      *out += '<';
    else if (ref == "gt")
      *out += '>';
    else if (ref == "quot")
      *out += '"';
    else if (ref == "apos")
      *out += '\'';
    else if (ref.size() > 1 && ref[0] == '#') {
      const bool hex = ref[1] == 'x';
      const std::string_view digits = ref.substr(hex ? 2 : 1);
      if (digits.empty()) return Fail("a bad character reference");
      unsigned long cp = 0;
      for (char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9')
          d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
          d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
          d = c - 'A' + 10;
        if (d < 0) return Fail("a bad character reference");
        cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
        if (cp > 0x10FFFF) return Fail("a character reference beyond Unicode");
      }
      if (!IsXmlChar(cp)) return Fail("a reference to a character XML does not allow");
      AppendUtf8(cp, out);
    } else {
      return Fail("the entity \"" + std::string(ref.substr(0, 20)) + "\" is not known");
    }
    p_ = semi + 1;
    return true;
  }

  // Attributes up to ">" or "/>"; blanks in a value become spaces, as XML reads them.
  bool Attributes(std::vector<Attribute>* attrs) {
    for (;;) {
      const size_t before = p_;
      SkipBlanks();
      if (p_ >= x_.size()) return Fail("an element's start tag does not end");
      if (x_[p_] == '>' || At("/>")) return true;
      if (p_ == before) return Fail("a blank was expected between attributes");
      Attribute a;
      if (!Name(&a.name)) return false;
      SkipBlanks();
      if (p_ >= x_.size() || x_[p_] != '=')
        return Fail("\"=\" was expected after an attribute's name");
      ++p_;
      SkipBlanks();
      if (p_ >= x_.size() || (x_[p_] != '"' && x_[p_] != '\''))
        return Fail("a quoted value was expected");
      const char quote = x_[p_++];
      while (p_ < x_.size() && x_[p_] != quote) {
        const char c = x_[p_];
        if (c == '<') return Fail("\"<\" inside an attribute's value");
        // Reference moves p_ itself, and what it decodes skips the blank rule below: a literal
        // line end becomes a space, while "&#10;" stays a line feed.
        if (c == '&') {
          if (!Reference(&a.value)) return false;
          continue;
        }
        a.value += IsBlank(c) ? ' ' : c;
        ++p_;
      }
      if (p_ >= x_.size()) return Fail("an attribute's value does not end");
      ++p_;
      for (const Attribute& other : *attrs)
        if (other.name == a.name) return Fail("the attribute \"" + a.name + "\" is given twice");
      attrs->push_back(std::move(a));
    }
  }

  bool Element(int depth) {
    if (depth >= kMaxDepth) return Fail("elements are nested too deep");
    ++p_;  // '<'
    std::string name;
    if (!Name(&name)) return false;
    std::vector<Attribute> attrs;
    if (!Attributes(&attrs)) return false;
    if (depth == 0 && name != "CONFIG")
      return Fail("the root element is \"" + name.substr(0, 40) + "\", not \"CONFIG\"");
    path_.push_back(name);
    // The cell is taken as soon as its start tag is read, before its content and end tag, which is
    // how cells ahead of later damage are kept. p_ is past the attributes here, so p_ < bad_ means
    // they hold no control character; when the text has none, bad_ is npos and the test holds.
    if (IsCellOfTheGrid() && p_ < bad_) TakeCell(attrs);
    if (At("/>")) {
      p_ += 2;
      path_.pop_back();
      return true;
    }
    ++p_;  // '>'
    if (!Content(depth)) return false;
    // At "</".
    p_ += 2;
    std::string end;
    if (!Name(&end)) return false;
    if (end != name)
      return Fail("\"" + name.substr(0, 40) + "\" is closed by \"" + end.substr(0, 40) + "\"");
    SkipBlanks();
    if (p_ >= x_.size() || x_[p_] != '>') return Fail("an end tag does not end");
    ++p_;
    path_.pop_back();
    return true;
  }

  // Text, comments, instructions, CDATA and elements up to this element's end tag.
  bool Content(int depth) {
    // Text is checked but thrown away, since a cell's data lies in its attributes. The longer
    // openings "<!--" and "<![CDATA[" have to be tried before "<!", which refuses whatever is left
    // of that form. Success leaves p_ at "</" for Element.
    for (;;) {
      if (p_ >= x_.size())
        return Fail("the element \"" + path_.back().substr(0, 40) + "\" does not end");
      const char c = x_[p_];
      if (c == '&') {
        std::string unused;
        if (!Reference(&unused)) return false;
      } else if (c != '<') {
        if (At("]]>")) return Fail("\"]]>\" in text");
        ++p_;
      } else if (At("</")) {
        return true;
      } else if (At("<!--")) {
        if (!Comment()) return false;
      } else if (At("<![CDATA[")) {
        const size_t end = x_.find("]]>", p_);
        if (end == std::string_view::npos) return Fail("a CDATA section does not end");
        p_ = end + 3;
      } else if (At("<?")) {
        if (!Instruction()) return false;
      } else if (At("<!")) {
        return Fail("a declaration inside an element");
      } else if (!Element(depth + 1)) {
        return false;
      }
    }
  }

  bool IsCellOfTheGrid() const {
    // path_[0] needs no test: Element has already refused a root other than CONFIG. The exact size
    // of 5 keeps out elements nested inside a cell.
    return path_.size() == 5 && path_[1] == "grid" && path_[2] == "content" &&
           path_[3] == "cells" && IsCellName(path_[4]);
  }

  void TakeCell(const std::vector<Attribute>& attrs) {
    // Pointers tell an absent attribute from an empty one: an empty text still makes a cell, a
    // missing one does not. An element that fails here is dropped without an error, and reading
    // goes on.
    const std::string* column = nullptr;
    const std::string* row = nullptr;
    const std::string* text = nullptr;
    for (const Attribute& a : attrs) {
      if (a.name == "column") column = &a.value;
      if (a.name == "row") row = &a.value;
      if (a.name == "text") text = &a.value;
    }
    Cell cell;
    if (column && row && text && ReadIndex(*column, &cell.column) && ReadIndex(*row, &cell.row)) {
      cell.text = *text;
      cells_.push_back(std::move(cell));
    }
  }

  std::string_view x_;
  std::vector<Cell>& cells_;
  size_t p_ = 0;
  size_t bad_ = std::string_view::npos;  // the first control character
  std::vector<std::string> path_;
  std::string why_;
};

// The apostrophe stays as it is because WriteCells puts values in double quotes. Tab, LF and CR
// are written as numeric references, since Attributes would turn the bare characters into spaces.
void AppendEscaped(std::string_view text, std::string* out) {
  for (char c : text) {
    switch (c) {
      case '&':
        *out += "&amp;";
        break;
      case '<':
        *out += "&lt;";
        break;
      case '>':
        *out += "&gt;";
        break;
      case '"':
        *out += "&quot;";
        break;
      case '\t':
        *out += "&#9;";
        break;
      case '\n':
        *out += "&#10;";
        break;
      case '\r':
        *out += "&#13;";
        break;
      default:
        // Other control characters are not XML: the file could not be read back.
        if (static_cast<unsigned char>(c) >= 0x20) *out += c;
    }
  }
}

}  // namespace

std::vector<Cell> ReadCells(std::string_view xml, std::string* error) {
  std::vector<Cell> cells;
  if (!ini::IsValidUtf8(xml)) {
    if (error) *error = "line 1, column 1: the text is not UTF-8";
    return cells;
  }
  Reader reader(xml, cells);
  if (!reader.Document() && error) *error = reader.Where() + ": " + reader.Why();
  return cells;
}

std::string WriteCells(const std::vector<Cell>& cells) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<CONFIG>\n"
      "  <grid version=\"3\">\n"
      "    <saveoptions content=\"True\"/>\n"
      "    <content>\n"
      "      <cells cellcount=\"" +
      std::to_string(cells.size()) + "\">\n";
  // Names count from 1 in the vector's order, so the caller's order decides the file's.
  for (size_t i = 0; i < cells.size(); ++i) {
    out += "        <cell" + std::to_string(i + 1) + " column=\"" +
           std::to_string(cells[i].column) + "\" row=\"" + std::to_string(cells[i].row) +
           "\" text=\"";
    AppendEscaped(cells[i].text, &out);
    out += "\"/>\n";
  }
  out +=
      "      </cells>\n"
      "    </content>\n"
      "  </grid>\n"
      "</CONFIG>\n";
  return out;
}

}  // namespace pellox::grid
