#pragma once

#include "platform/DataModel.h"

namespace klaxo {

// The application's managed-object model: the areas of interest (`AOI`) and
// the next-page cursor of a paged list (`CurrentPage`), with the migrations
// of its earlier versions.
const platform::DataModel& klaxoMobileModel();

}  // namespace klaxo
