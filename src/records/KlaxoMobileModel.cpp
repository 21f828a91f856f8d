/*
 * Describes the stored entities and their attribute types in one model shared by all callers. The
 * AOI and CurrentPage classes reach their values by these same entity and attribute names, so a
 * rename here must be matched there.
 */
#include "records/KlaxoMobileModel.h"

namespace klaxo {

using platform::AttributeType;

const platform::DataModel& klaxoMobileModel() {
  // Built on the first call, with concurrent first calls waiting for it, and kept until the
  // program ends, so the returned reference stays valid.
  static const platform::DataModel model(2,
                                         {
                                             {"AOI",
                                              {{"id", AttributeType::String, true},
                                               {"lat", AttributeType::Double},
                                               {"lng", AttributeType::Double},
                                               {"name", AttributeType::String},
                                               {"radius", AttributeType::Integer32},
                                               {"updatedAt", AttributeType::Date}}},
                                             {"CurrentPage", {{"next", AttributeType::String}}},
                                         },
                                         {
                                             // Version 2 records when the server last changed an area.
                                             {1, {{"AOI", "updatedAt"}}},
                                         });
  return model;
}

}  // namespace klaxo
