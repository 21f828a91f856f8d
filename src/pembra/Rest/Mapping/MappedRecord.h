#pragma once

#include <memory>
#include <variant>

#include "pembra/Rest/Mapping/ErrorMessage.h"
#include "preferences/TransientDomain.h"
#include "preferences/TransientSession.h"
#include "records/PagedResult.h"
#include "records/TransientAOI.h"
#include "records/UserDevice.h"

namespace klaxo {

// The record classes the REST client's mappings produce. The order is the
// order of the alternatives of MappedRecord.
enum class RecordClass { ErrorMessage, UserDevice, TransientAOI, PagedResult, TransientDomain, TransientSession };

// One record produced by a mapping. Records are shared so that a page or a
// session can hold the records mapped into it without copying.
using MappedRecord =
    std::variant<std::shared_ptr<ErrorMessage>, std::shared_ptr<UserDevice>, std::shared_ptr<TransientAOI>,
                 std::shared_ptr<PagedResult>, std::shared_ptr<TransientDomain>, std::shared_ptr<TransientSession>>;

RecordClass recordClassOf(const MappedRecord& record);
// A new record of the class with every field at its default.
MappedRecord makeRecord(RecordClass recordClass);
// The class's name ("UserDevice"), for logs.
const char* recordClassName(RecordClass recordClass);

}  // namespace klaxo
