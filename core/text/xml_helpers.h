#pragma once
// Parsing metadata texts and printing them back. Parse failures of any kind
// are reported as false, never thrown.
#include <string>

#include <rapidxml/rapidxml.hpp>

// RapidXML flags of the two parse sets. Fast: the text is left as it is,
// names and values are read by size, entities stay as written. Full:
// RapidXML's defaults, which write into the text.
inline constexpr int xml_fast_parse_flags =
    rapidxml::parse_no_data_nodes | rapidxml::parse_no_string_terminators | rapidxml::parse_no_entity_translation;
inline constexpr int xml_full_parse_flags = rapidxml::parse_default;

// Deepest element nesting accepted; deeper texts are refused before RapidXML
// (which recurses per level) sees them.
inline constexpr int xml_max_depth = 256;

// True when text is non-null, begins with '<', parses, and the document then
// has a first node. With fast false the text is written into (it must be
// writable and outlive the document); 0 and false both select the full set.
bool xml_parse_text(char* text, rapidxml::xml_document<char>& document, bool fast);
// The fast set on a text that stays unchanged.
bool xml_parse_text(const char* text, rapidxml::xml_document<char>& document);
// The same on a string's own buffer (written into by the full set).
bool xml_parse_string(std::string& text, rapidxml::xml_document<char>& document, bool fast);

// Appends node and its subtree printed without indentation or line breaks.
// Values are escaped on output, so print trees of the full set: the fast set
// keeps entities as written and they would be escaped a second time.
void xml_print_node(const rapidxml::xml_node<char>& node, std::string& out);
std::string xml_print_node(const rapidxml::xml_node<char>& node);

// False for null; otherwise whether the fast set parses it without error
// (an empty text or one of blanks only is valid).
bool is_valid_xml(const char* text);
bool is_valid_xml(const std::string& text);

// " & ' < > to and from their five entities; other '&' stay.
std::string xml_escape(const char* text);
std::string xml_escape(const std::string& text);
std::string xml_unescape(const char* text);
std::string xml_unescape(const std::string& text);
