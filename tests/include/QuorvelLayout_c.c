/* The record layouts as a C compiler sees them, for layout_test.cpp. This
 * file is compiled as strict C11 with pedantic warnings, so it also proves
 * that the public header is plain C. */
#include "quorvel.h"

#include <stddef.h>

#include "tests/include/LayoutEntries.h"

#define C_SIZE(record) sizeof(record),
#define C_FIELD(record, field) offsetof(record, field),

const size_t qvlLayoutFromC[] = {QVL_LAYOUT_ENTRIES(C_SIZE, C_FIELD)};
const size_t qvlLayoutFromCCount = sizeof(qvlLayoutFromC) / sizeof(qvlLayoutFromC[0]);
