#include "app/entry.hpp"

int main(int argc, char** argv) { return sorvel::app::application_main(argc, argv); }
