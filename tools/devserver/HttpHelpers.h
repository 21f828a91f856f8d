#pragma once

#include <httplib.h>

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace klaxo::devserver {

// Answers with a JSON document (invalid UTF-8 in texts is replaced, never
// fatal).
void sendJson(httplib::Response& response, int status, const nlohmann::json& document);
// Answers {"error": error}.
void sendError(httplib::Response& response, int status, const std::string& error);

// The request body as JSON; none when it is not a JSON document.
std::optional<nlohmann::json> parseJsonBody(const httplib::Request& request);
// A JSON text whose containers nest at most maxNesting deep ({"a": [1]}
// nests 2); none when it is not JSON or nests deeper. Containers past the
// bound are never built.
std::optional<nlohmann::json> parseBoundedJson(std::string_view text, std::size_t maxNesting);

// Fields of a JSON object, none when absent or of another type.
std::optional<std::string> stringField(const nlohmann::json& object, const std::string& key);
std::optional<double> numberField(const nlohmann::json& object, const std::string& key);
std::optional<bool> boolField(const nlohmann::json& object, const std::string& key);

// application/x-www-form-urlencoded: "a=1&b=x+y%21" → {a: "1", b: "x y!"}.
// A repeated name keeps its first value.
std::map<std::string, std::string> parseForm(std::string_view text);
std::string percentDecode(std::string_view text, bool plusIsSpace);
// Every byte but the unreserved ones (letters, digits, "-._~") as %XX.
std::string percentEncode(std::string_view text);

// The token of "Authorization: Bearer <token>"; none otherwise.
std::optional<std::string> bearerToken(const httplib::Request& request);

std::string base64Encode(std::string_view bytes);

}  // namespace klaxo::devserver
