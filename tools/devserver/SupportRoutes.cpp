#include "HttpHelpers.h"
#include "Routes.h"

// The support storage: an S3-style browser-form upload (POST of a
// multipart form with the fields acl, key and file) at the
// root or at /support-storage/..., answered 204 like S3 without
// success_action_status.
namespace klaxo::devserver {
namespace {

using httplib::Request;
using httplib::Response;

std::optional<std::string> field(const Request& request, const std::string& name) {
  if (request.files.count(name) != 1) return std::nullopt;
  return request.get_file_value(name).content;
}

// What is wrong with the form, or none.
std::optional<std::string> formProblem(const Request& request) {
  if (request.get_header_value("Content-Type").rfind("multipart/form-data; boundary=", 0) != 0) {
    return "the body is not a multipart form";
  }
  // The HTTP library hands the parts over by name, so their order is not
  // checked here; the core's tests check the body byte for byte.
  if (request.files.size() != 3 || !field(request, "key") || !field(request, "file")) {
    return "the form must hold exactly acl, key and file";
  }
  if (field(request, "acl") != "public-read") return "acl must be public-read";
  const auto& upload = request.get_file_value("file");
  if (upload.filename.empty() || upload.filename.find('/') != std::string::npos)
    return "the file needs a plain file name";
  if (upload.content_type != "application/zip") return "the file's content type must be application/zip";
  if (field(request, "key") != "incoming/" + upload.filename) return "key must be incoming/<file name>";
  return std::nullopt;
}

void storeUpload(const Request& request, Response& response, ServerContext& context) {
  if (auto problem = formProblem(request)) return sendError(response, 400, "InvalidArgument: " + *problem);
  const auto& file = request.get_file_value("file");
  context.support.add({0, request.path, *field(request, "acl"), *field(request, "key"), file.filename,
                       file.content_type, file.content});
  response.status = 204;
}

void addSupportAdminRoutes(Router& router, ServerContext& context) {
  router.adminGet("/_admin/uploads", [&context](const Request&, Response& response) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& upload : context.support.all()) list.push_back(upload.toJson());
    sendJson(response, 200, list);
  });
  router.adminGet(R"(/_admin/uploads/(\d{1,18}))", [&context](const Request& request, Response& response) {
    const auto upload = context.support.find(std::stoull(request.matches[1]));
    if (!upload) return sendError(response, 404, "not_found");
    response.set_content(upload->bytes, "application/zip");
  });
  router.adminDelete("/_admin/uploads", [&context](const Request&, Response& response) {
    context.support.clear();
    sendJson(response, 200, nlohmann::json::object());
  });
}

}  // namespace

void addSupportRoutes(Router& router, ServerContext& context) {
  auto store = [&context](const Request& request, Response& response) { storeUpload(request, response, context); };
  router.post("/", store);
  router.post("/support-storage(/.*)?", store);
  addSupportAdminRoutes(router, context);
}

}  // namespace klaxo::devserver
