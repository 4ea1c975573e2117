#pragma once
// Building the XML of discovery messages with RapidXML: texts copied into the
// document, children and attributes appended in order, and the document
// printed without indentation or line breaks.
#include <string>

#include <rapidxml/rapidxml.hpp>

namespace vyn::tdns::xml {

using node = rapidxml::xml_node<char>;
using document = rapidxml::xml_document<char>;

// A copy of the text owned by the document.
const char* keep(document& doc, const std::string& text);
node* add_element(document& doc, node* parent, const char* name, const std::string& value = "");
void add_attribute(document& doc, node* element, const char* name, const std::string& value);
// Extra print flags of core/text/xml_printer.h beside no-indenting.
std::string print(const document& doc, int extra_flags = 0);

// The first top-level element of that name, or null.
const node* top_element(const document& doc, const char* name);
// The value of an element's first attribute of that name, or null.
const char* attribute_value(const node* element, const char* name);

}  // namespace vyn::tdns::xml
