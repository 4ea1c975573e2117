/*
 * Prints a RapidXML tree by appending to a string the caller owns. The node method picks the form
 * by node type, and elements recurse through their children with the depth raised by one. The
 * flags choose line breaks, indentation and the form of empty elements; without indenting, neither
 * breaks nor indents are written. Text and attribute values are escaped, whereas CDATA, comments,
 * doctypes and instructions are copied as they are.
 */
#include "core/text/xml_printer.h"

#include <string_view>

namespace {

using node_t = rapidxml::xml_node<char>;

// Keeps a reference to the output string, so that string must outlive the printer.
class printer {
public:
    printer(std::string& out, int flags) : out_(out), flags_(flags) {}

    void node(const node_t& n, int depth) {
        switch (n.type()) {
        case rapidxml::node_document:
            // Passes the depth on unchanged, so top-level nodes are not indented below the
            // document.
            children(n, depth);
            return;  // a document adds no line break of its own
        case rapidxml::node_element: element(n, depth); break;
        case rapidxml::node_data:
            indent(depth);
            expand(n.value(), n.value_size(), 0);
            break;
        case rapidxml::node_cdata:
            indent(depth);
            out_ += "<![CDATA[";
            // Names and values are appended by size throughout, since a tree parsed without string
            // terminators has no zero after them.
            out_.append(n.value(), n.value_size());
            out_ += "]]>";
            break;
        case rapidxml::node_comment:
            indent(depth);
            out_ += "<!--";
            out_.append(n.value(), n.value_size());
            out_ += "-->";
            break;
        case rapidxml::node_declaration:
            indent(depth);
            out_ += "<?xml";
            attributes(n);
            out_ += "?>";
            break;
        case rapidxml::node_doctype:
            indent(depth);
            out_ += "<!DOCTYPE ";
            out_.append(n.value(), n.value_size());
            out_ += '>';
            break;
        case rapidxml::node_pi:
            indent(depth);
            out_ += "<?";
            out_.append(n.name(), n.name_size());
            out_ += ' ';
            out_.append(n.value(), n.value_size());
            out_ += "?>";
            break;
        }
        line_break();
    }

private:
    bool indenting() const { return !(flags_ & print_no_indenting); }

    void line_break() {
        if (!indenting()) return;
        out_ += (flags_ & print_crlf) ? "\r\n" : "\n";
    }

    void indent(int depth) {
        if (!indenting()) return;
        for (int i = 0; i < depth; ++i) out_ += (flags_ & print_indent_spaces) ? "    " : "\t";
    }

    // Recursion goes one level deeper per nested element, so stack use follows the depth of the
    // tree.
    void children(const node_t& n, int depth) {
        for (const node_t* c = n.first_node(); c; c = c->next_sibling()) node(*c, depth);
    }

    // Writes text with the five XML specials as entities, except `keep`.
    void expand(const char* text, size_t size, char keep) {
        for (size_t i = 0; i < size; ++i) {
            const char c = text[i];
            // A keep of 0 means no exception, so a zero byte in the text does not count as the
            // kept character.
            if (c == keep && keep != 0) {
                out_ += c;
                continue;
            }
            switch (c) {
            case '<': out_ += "&lt;"; break;
            case '>': out_ += "&gt;"; break;
            case '\'': out_ += "&apos;"; break;
            case '"': out_ += "&quot;"; break;
            case '&': out_ += "&amp;"; break;
            default: out_ += c;
            }
        }
    }

    void attributes(const node_t& n) {
        for (const rapidxml::xml_attribute<char>* a = n.first_attribute(); a; a = a->next_attribute()) {
            out_ += ' ';
            out_.append(a->name(), a->name_size());
            out_ += '=';
            const std::string_view value(a->value(), a->value_size());
            // A value holding a double quote is written in single quotes.
            if (value.find('"') != std::string_view::npos) {
                out_ += '\'';
                // The double quote can stay as it is inside single quotes, while an apostrophe
                // must become an entity: a"b'c is written as 'a"b&apos;c'.
                expand(value.data(), value.size(), '"');
                out_ += '\'';
            } else {
                out_ += '"';
                // No double quote occurs in this value, so only the apostrophe is exempt: it's is
                // written as "it's".
                expand(value.data(), value.size(), '\'');
                out_ += '"';
            }
        }
    }

    void element(const node_t& n, int depth) {
        indent(depth);
        out_ += '<';
        out_.append(n.name(), n.name_size());
        attributes(n);
        const node_t* child = n.first_node();
        // Both tests are needed: a tree parsed without data nodes keeps an element's text in its
        // value and has no child for it.
        if (n.value_size() == 0 && !child) {
            if (flags_ & print_open_close_empty) {
                out_ += "></";
                out_.append(n.name(), n.name_size());
                out_ += '>';
            } else {
                out_ += "/>";
            }
            return;
        }
        out_ += '>';
        // Once there are children, the element's own value is not printed; the text comes from the
        // data nodes, so it does not appear twice.
        if (!child) {
            expand(n.value(), n.value_size(), 0);
        } else if (!child->next_sibling() && child->type() == rapidxml::node_data) {
            // A lone text child stays on the line of its tags, because breaks and indents around
            // it would become part of the text when parsed again.
            expand(child->value(), child->value_size(), 0);
        } else {
            // Children start on their own lines one level deeper, and the end tag returns to this
            // element's depth. Each child ends with its own line break, so none is added before
            // the end tag.
            line_break();
            children(n, depth + 1);
            indent(depth);
        }
        out_ += "</";
        out_.append(n.name(), n.name_size());
        out_ += '>';
    }

    std::string& out_;
    int flags_;
};

}  // namespace

// Appends to what out already holds, and starts at depth 0 even when the node lies deep inside a
// larger tree.
void xml_print(std::string& out, const rapidxml::xml_node<char>& node, int flags) {
    printer(out, flags).node(node, 0);
}
