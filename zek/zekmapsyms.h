// The defined symbols of each input section, for the map file: gathered
// in one walk of the link table, printed per section in value order.
#pragma once

struct link_sym;
struct tav_sect;

// Builds the lists for every input section placed in the output.
void lang_map_gather_all_symbols();
// Drops the lists.
void lang_map_release_symbols();
// The symbol lines of `section`, sorted by value.
void lang_map_print_section_symbols(tav_sect* section);

// Link-table walk callback: files a defined symbol under its section.
bool lang_map_symbol_gather(link_sym* h, void* unused);
// One symbol line when `h` is defined in `section`; always true.
bool lang_map_symbol_line(link_sym* h, tav_sect* section);
