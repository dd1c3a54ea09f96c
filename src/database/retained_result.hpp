#pragma once

// What a console retains of its results for paging, editing and export: the
// records and their store live with the retained-results rules.

#include "database/retained_results.hpp"
