#pragma once
// Prints a RapidXML tree. Besides RapidXML's no-indenting flag it knows three
// layout flags of this library; flags combine.
#include <string>

#include <rapidxml/rapidxml.hpp>

inline constexpr int print_no_indenting = 1;      // no line breaks, no indentation
inline constexpr int print_indent_spaces = 2;     // four spaces per level instead of a tab
inline constexpr int print_crlf = 4;              // CR LF line breaks instead of LF
inline constexpr int print_open_close_empty = 8;  // <a></a> instead of <a/>

// Appends node (a document prints its children) and its subtree to out.
void xml_print(std::string& out, const rapidxml::xml_node<char>& node, int flags);
