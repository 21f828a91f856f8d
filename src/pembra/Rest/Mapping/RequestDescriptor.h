#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "pembra/Rest/Mapping/HttpMethod.h"
#include "pembra/Rest/Mapping/MappedRecord.h"
#include "pembra/Rest/Mapping/ObjectMapping.h"

namespace klaxo {

// Says how a record of a class is written as the parameters of a request:
// the request mapping's attributes read the property named by their source
// and write the key named by their destination, optionally below a root key.
// Thread safety: built during set-up; only read afterwards.
class RequestDescriptor {
 public:
  RequestDescriptor(std::shared_ptr<const ObjectMapping> mapping, RecordClass objectClass,
                    std::optional<std::string> rootKeyPath, HttpMethods methods);

  RecordClass objectClass() const { return objectClass_; }
  const std::optional<std::string>& rootKeyPath() const { return rootKeyPath_; }
  HttpMethods methods() const { return methods_; }

  bool matches(const MappedRecord& record, HttpMethod method) const;
  // A JSON object with one key per attribute; absent values are written as
  // null so the server sees every key it is sent.
  nlohmann::json parameters(const MappedRecord& record) const;

 private:
  std::shared_ptr<const ObjectMapping> mapping_;
  RecordClass objectClass_;
  std::optional<std::string> rootKeyPath_;
  HttpMethods methods_;
};

}  // namespace klaxo
