/*
 * Ties the class tag, the variant alternative and the printable name of a record together.
 */
#include "pembra/Rest/Mapping/MappedRecord.h"

namespace klaxo {

// The variant index is taken as the enumerator's number, so index 1 gives UserDevice; reordering
// the alternatives or the enumerators alone would still compile but mislabel records.
RecordClass recordClassOf(const MappedRecord& record) { return static_cast<RecordClass>(record.index()); }

MappedRecord makeRecord(RecordClass recordClass) {
  switch (recordClass) {
    case RecordClass::ErrorMessage: return std::make_shared<ErrorMessage>();
    case RecordClass::UserDevice: return std::make_shared<UserDevice>();
    case RecordClass::TransientAOI: return std::make_shared<TransientAOI>();
    case RecordClass::PagedResult: return std::make_shared<PagedResult>();
    case RecordClass::TransientDomain: return std::make_shared<TransientDomain>();
    case RecordClass::TransientSession: return std::make_shared<TransientSession>();
  }
  // Reached only for a value cast from outside the enumerators, so callers get a non-null record
  // in that case too.
  return std::make_shared<ErrorMessage>();
}

const char* recordClassName(RecordClass recordClass) {
  switch (recordClass) {
    case RecordClass::ErrorMessage: return "ErrorMessage";
    case RecordClass::UserDevice: return "UserDevice";
    case RecordClass::TransientAOI: return "TransientAOI";
    case RecordClass::PagedResult: return "PagedResult";
    case RecordClass::TransientDomain: return "TransientDomain";
    case RecordClass::TransientSession: return "TransientSession";
  }
  return "";
}

}  // namespace klaxo
