/*
 * Reads and writes the cursor attribute of one shared "CurrentPage" object; a change is stored
 * once the object's context is saved.
 */
#include "records/CurrentPage.h"

namespace klaxo {

CurrentPage::CurrentPage(std::shared_ptr<platform::ManagedObject> object) : object_(std::move(object)) {}

platform::FetchRequest CurrentPage::fetchRequest() { return platform::FetchRequest{kEntityName, std::nullopt, {}}; }

std::optional<std::string> CurrentPage::next() const {
  auto value = object_->value("next");
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

void CurrentPage::setNext(const std::optional<std::string>& next) {
  // None is written as null, which next() reads back as none.
  object_->setValue("next", next ? nlohmann::json(*next) : nlohmann::json(nullptr));
}

}  // namespace klaxo
