#include "app/entry.hpp"

int main(int argc, char** argv) { return tvl::app::process_entry(argc, argv); }
