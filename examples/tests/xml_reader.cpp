/*
 * Checks XML text by recursive descent and lists its elements flat, each with its depth. One
 * Reader walks the text with a single offset: document() handles what surrounds the root, and
 * element() calls itself for each child. Parsing steps return an empty string on success or a
 * message, and the first message is passed up unchanged and ends the reading. Text content is
 * checked but not kept.
 */
#include "xml_reader.h"

#include <cctype>

namespace testing_support {
namespace {

// The cast matters because isalnum is undefined for negative char values. Digits, '-' and '.' are
// accepted in first position too.
bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' ||
           c == '.';
}

class Reader {
public:
    explicit Reader(const std::string& text) : s_(text) {}

    XmlDocument read() {
        XmlDocument doc;
        // After an error, elements still holds what was read before it, so callers must look at
        // error first.
        doc.error = document(doc.elements);
        return doc;
    }

private:
    // A reference, not a copy: the text must outlive the Reader.
    const std::string& s_;
    size_t i_ = 0;

    void skipSpace() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    bool startsWith(const char* text) const {
        // Near the end of the text compare sees a shorter remainder and reports a mismatch. i_ may
        // equal the size but not exceed it, or compare throws.
        return s_.compare(i_, std::char_traits<char>::length(text), text) == 0;
    }
    std::string where() const { return " at offset " + std::to_string(i_); }

    std::string name(std::string& out) {
        const size_t start = i_;
        while (i_ < s_.size() && isNameChar(s_[i_])) ++i_;
        if (i_ == start) return "expected a name" + where();
        out = s_.substr(start, i_ - start);
        return "";
    }

    std::string entity() {
        // Numeric references such as &#10; match none of these and are refused, as is a bare '&'.
        static const char* const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
        for (const char* e : kEntities)
            if (startsWith(e)) {
                i_ += std::char_traits<char>::length(e);
                return "";
            }
        return "bad entity" + where();
    }

    std::string comment() {
        // The search starts after the four characters of "<!--", so the dashes of "<!-->" cannot
        // also close the comment.
        const size_t end = s_.find("-->", i_ + 4);
        if (end == std::string::npos) return "unclosed comment" + where();
        i_ = end + 3;
        return "";
    }

    std::string element(int depth, std::vector<XmlElement>& out) {
        ++i_;  // '<'
        XmlElement e{"", {}, depth};
        if (auto err = name(e.name); !err.empty()) return err;
        const size_t index = out.size();
        // Stored before its children are read, which gives document order. Attributes go into the
        // stored copy, out[index]; e is kept for its name.
        out.push_back(e);
        for (;;) {
            const size_t before = i_;
            skipSpace();
            if (i_ >= s_.size()) return "unclosed tag <" + e.name + ">";
            if (startsWith("/>")) {
                i_ += 2;
                return "";
            }
            if (s_[i_] == '>') {
                ++i_;
                break;
            }
            // The two tag endings are tested first, so <g/> needs no space. In x="1"y="2" the
            // offset stands on y, skipSpace moves nothing, and the tag is refused.
            if (i_ == before) return "expected a space before an attribute" + where();
            std::string key;
            if (auto err = name(key); !err.empty()) return err;
            if (i_ >= s_.size() || s_[i_] != '=') return "attribute without '='" + where();
            ++i_;
            if (i_ >= s_.size() || (s_[i_] != '"' && s_[i_] != '\''))
                return "unquoted attribute" + where();
            // The other kind of quote is ordinary text inside the value.
            const char quote = s_[i_++];
            std::string value;
            while (i_ < s_.size() && s_[i_] != quote) {
                if (s_[i_] == '<') return "'<' in an attribute" + where();
                if (s_[i_] == '&') {
                    if (auto err = entity(); !err.empty()) return err;
                    value += '&';
                    continue;
                }
                value += s_[i_++];
            }
            if (i_ >= s_.size()) return "unclosed attribute" + where();
            ++i_;
            // emplace leaves an existing key alone and returns false, which exposes the duplicate.
            if (!out[index].attributes.emplace(key, value).second)
                return "attribute '" + key + "' twice" + where();
        }
        // Content up to the matching end tag.
        for (;;) {
            if (i_ >= s_.size()) return "no end tag for <" + e.name + ">";
            // "</" and "<!--" must be tested before the plain '<' below, which would take either
            // for a child element.
            if (startsWith("</")) {
                i_ += 2;
                std::string closing;
                if (auto err = name(closing); !err.empty()) return err;
                // Space is allowed after the closing name, as in </g >, but not before it.
                skipSpace();
                if (closing != e.name)
                    return "</" + closing + "> closes <" + e.name + ">" + where();
                if (i_ >= s_.size() || s_[i_] != '>') return "bad end tag" + where();
                ++i_;
                return "";
            }
            if (startsWith("<!--")) {
                if (auto err = comment(); !err.empty()) return err;
                continue;
            }
            if (s_[i_] == '<') {
                // On success the offset stands just past the child, so this loop goes on with the
                // parent's content.
                if (auto err = element(depth + 1, out); !err.empty()) return err;
                continue;
            }
            if (s_[i_] == '&') {
                if (auto err = entity(); !err.empty()) return err;
                continue;
            }
            ++i_;
        }
    }

    std::string document(std::vector<XmlElement>& out) {
        // Recognized only at offset 0. After leading space it would reach element(), which fails
        // because '?' cannot start a name.
        if (startsWith("<?xml")) {
            const size_t end = s_.find("?>", i_);
            if (end == std::string::npos) return "unclosed declaration";
            i_ = end + 2;
        }
        bool root = false;
        for (;;) {
            skipSpace();
            if (i_ >= s_.size()) break;
            if (startsWith("<!--")) {
                if (auto err = comment(); !err.empty()) return err;
                continue;
            }
            if (s_[i_] != '<') return "text outside the root element" + where();
            // Comments and space may still follow the root, but another '<' may not.
            if (root) return "a second root element" + where();
            if (auto err = element(0, out); !err.empty()) return err;
            root = true;
        }
        return root ? "" : "no root element";
    }
};

}  // namespace

XmlDocument readXml(const std::string& text) { return Reader(text).read(); }

}  // namespace testing_support
