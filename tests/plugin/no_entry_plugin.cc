// A library that loads but offers no entry point.
extern "C" int not_an_entry_point() { return 0; }
