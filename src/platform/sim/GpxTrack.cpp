/*
 * Turns a GPX file into a list of track points. load opens the file, checks its type and size,
 * reads it into memory and hands the text to parse, which has libxml2 build a tree and walks gpx,
 * trk, trkseg and trkpt in document order. Each point goes through readPoint, which uses the small
 * text and number helpers and parseTime. The first unusable point fails the whole load, so a
 * returned track has at least one point and no gaps where bad points were skipped.
 */
#include "platform/sim/GpxTrack.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "base/FileDescriptor.h"
#include "base/Time.h"

namespace klaxo::platform::sim {

namespace {

// Nodes belong to their document, so every xmlNode pointer used in parse is valid only while this
// owner lives.
struct DocumentDeleter {
  void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};
using Document = std::unique_ptr<xmlDoc, DocumentDeleter>;

Error gpxError(int code, std::string description) {
  return Error{.domain = GpxTrack::kErrorDomain, .code = code, .description = std::move(description)};
}

bool named(const xmlNode* node, const char* name) {
  // For a namespaced element libxml2 keeps the prefix apart from name, so the GPX default
  // namespace does not matter here. The type test comes first because text and comment nodes are
  // siblings of the elements.
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  // The tail goes first, while first is still a valid index. For " 4.5\n", first is 1: cutting
  // from index 4 leaves " 4.5", then dropping one character leaves "4.5". The search cannot fail,
  // since a non-blank character was already found.
  text.erase(text.find_last_not_of(" \t\r\n") + 1);
  text.erase(0, first);
  return text;
}

std::string textOf(const xmlNode* node) {
  // Returns a newly allocated copy that the caller must release with xmlFree, hence the copy into
  // a std::string. attribute follows the same rule.
  xmlChar* content = xmlNodeGetContent(node);
  if (content == nullptr) return {};
  std::string text(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return trimmed(std::move(text));
}

std::optional<std::string> attribute(const xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return trimmed(std::move(text));
}

std::optional<double> number(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  double value = 0;
  const char* end = text->data() + text->size();
  auto [stop, failure] = std::from_chars(text->data(), end, value);
  // The whole text must be used up, so "12.5m" is refused. from_chars also reads "inf" and "nan",
  // and the finite test matters for the callers: a NaN latitude would pass readPoint's range
  // check, because comparing NaN with 90 is false.
  if (failure != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Reads one trkpt; an error names the point by its position in the file.
std::variant<GpxPoint, Error> readPoint(const xmlNode* node, std::size_t position) {
  // position counts from 0 and the message from 1, so the first point is "track point 1".
  const std::string where = "track point " + std::to_string(position + 1);
  GpxPoint point;
  const auto latitude = number(attribute(node, "lat"));
  const auto longitude = number(attribute(node, "lon"));
  if (!latitude || !longitude || std::abs(*latitude) > 90 || std::abs(*longitude) > 180) {
    return gpxError(GpxTrack::InvalidPoint, where + " has no valid lat and lon");
  }
  point.latitude = *latitude;
  point.longitude = *longitude;
  // ele and time may be absent, but one that is present must be readable: an empty ele fails the
  // point rather than counting as missing. Other children are ignored, and of a repeated element
  // the last one counts.
  for (const xmlNode* child = node->children; child != nullptr; child = child->next) {
    if (named(child, "ele")) {
      point.elevation = number(textOf(child));
      if (!point.elevation) return gpxError(GpxTrack::InvalidPoint, where + " has an unreadable ele");
    } else if (named(child, "time")) {
      point.time = GpxTrack::parseTime(textOf(child));
      if (!point.time) return gpxError(GpxTrack::InvalidPoint, where + " has an unreadable time");
    }
  }
  return point;
}

template <typename Visit>
void forEachChild(const xmlNode* parent, const char* name, Visit visit) {
  // Looks at direct children only, so a trkpt outside a trkseg is not found.
  for (const xmlNode* child = parent->children; child != nullptr; child = child->next) {
    if (named(child, name)) visit(child);
  }
}

}  // namespace

GpxTrack::Result GpxTrack::load(const std::filesystem::path& file) {
  // Non-blocking, so that a FIFO given as the track cannot stall the caller's
  // queue; only a regular file of bounded size is read (a device like
  // /dev/zero never ends).
  const std::string cannot = "Cannot read GPX file " + file.string();
  const FileDescriptor opened(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  const int descriptor = opened.get();
  if (descriptor < 0) return gpxError(Unreadable, cannot + ": " + std::strerror(errno));
  struct stat status {};
  // Asks about the open descriptor, not the path, so the checks hold for the very file that is
  // read even if the path is replaced meanwhile.
  if (::fstat(descriptor, &status) != 0) return gpxError(Unreadable, cannot + ": " + std::strerror(errno));
  if (!S_ISREG(status.st_mode)) return gpxError(Unreadable, cannot + ": not a regular file");
  const auto tooLarge = [&] {
    return gpxError(TooLarge, cannot + ": larger than " + std::to_string(kMaximumFileBytes >> 20) + " MiB");
  };
  // The sign is tested before the cast, which would turn a negative size into a huge one. Checking
  // here avoids reading a file already known to be too large.
  if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > kMaximumFileBytes) return tooLarge();

  // The file may grow while it is read: stop one byte past the cap.
  std::string contents;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    // A signal may interrupt read before any data arrives; that is not a failure, so the read is
    // repeated.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return gpxError(Unreadable, cannot + ": " + std::strerror(errno));
    if (count == 0) break;
    contents.append(buffer, static_cast<std::size_t>(count));
    // Before each append contents is within the cap, so it can exceed it by at most one 64 KiB
    // buffer.
    if (contents.size() > kMaximumFileBytes) return tooLarge();
  }
  return parse(contents);
}

GpxTrack::Result GpxTrack::parse(std::string_view xml) {
  // No NOENT and no DTDLOAD: entities stay unexpanded and no DTD is fetched;
  // NONET forbids any network access.
  if (xml.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return gpxError(Malformed, "The GPX file is too large");
  }
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  // "track.gpx" merely labels the document; no file of that name is opened.
  Document document(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "track.gpx", nullptr, options));
  if (!document) return gpxError(Malformed, "The GPX file is not well-formed XML");
  const xmlNode* root = xmlDocGetRootElement(document.get());
  if (root == nullptr || !named(root, "gpx")) return gpxError(Malformed, "The document is not GPX (no gpx root)");

  std::vector<GpxPoint> points;
  std::optional<Error> failure;
  forEachChild(root, "trk", [&](const xmlNode* track) {
    forEachChild(track, "trkseg", [&](const xmlNode* segment) {
      forEachChild(segment, "trkpt", [&](const xmlNode* node) {
        // The nested visits cannot be broken off, so after the first failure the remaining points
        // are passed over and that first error is the one reported.
        if (failure) return;
        // points.size() is the number of points accepted so far, so positions run on across
        // segments and tracks instead of restarting in each.
        auto point = readPoint(node, points.size());
        if (auto* error = std::get_if<Error>(&point)) {
          failure = std::move(*error);
        } else {
          points.push_back(std::get<GpxPoint>(point));
        }
      });
    });
  });
  if (failure) return *failure;
  if (points.empty()) return gpxError(NoPoints, "The GPX file has no track points");
  // All segments and tracks end up in one list; where one ended and the next began is not kept.
  return GpxTrack(std::move(points));
}

namespace {

// Reads exactly `digits` decimal digits at text[at].
std::optional<int> digitsAt(std::string_view text, std::size_t at, std::size_t digits) {
  if (at + digits > text.size()) return std::nullopt;
  int value = 0;
  auto [stop, failure] = std::from_chars(text.data() + at, text.data() + at + digits, value);
  // from_chars stops at the first character it cannot use, so a field such as "1x" ends early and
  // is refused.
  if (failure != std::errc() || stop != text.data() + at + digits) return std::nullopt;
  return value;
}

}  // namespace

std::optional<WallTime> GpxTrack::parseTime(std::string_view text) {
  // yyyy-mm-ddThh:mm:ss
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  const auto year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
  const auto hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;

  std::size_t at = 19;
  double fraction = 0;
  if (at < text.size() && text[at] == '.') {
    std::size_t end = at + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == at + 1) return std::nullopt;
    std::from_chars(text.data() + at + 1, text.data() + end, fraction);
    // The digits were read as a whole number and are scaled by their count: ".25" gives 25 / 100 =
    // 0.25, and ".050" gives 50 / 1000 = 0.05.
    fraction /= std::pow(10.0, static_cast<double>(end - at - 1));
    at = end;
  }
  int offsetMinutes = 0;
  // A text that ends here names no zone and keeps the offset 0, the same as "Z".
  if (at < text.size()) {
    const char zone = text[at];
    if ((zone == 'Z' || zone == 'z') && at + 1 == text.size()) {
      at += 1;
    } else if ((zone == '+' || zone == '-') && at + 6 == text.size() && text[at + 3] == ':') {
      const auto hours = digitsAt(text, at + 1, 2), minutes = digitsAt(text, at + 4, 2);
      if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
      // The sign covers hours and minutes together: "-05:30" gives -(5 * 60 + 30) = -330.
      offsetMinutes = (zone == '+' ? 1 : -1) * (*hours * 60 + *minutes);
    } else {
      return std::nullopt;
    }
  }
  return time::fromCalendarFields({.year = static_cast<int>(*year),
                                   .month = static_cast<unsigned>(*month),
                                   .day = static_cast<unsigned>(*day),
                                   .hour = static_cast<unsigned>(*hour),
                                   .minute = static_cast<unsigned>(*minute),
                                   .second = static_cast<unsigned>(*second),
                                   .subsecond = time::toDuration(Seconds(fraction)),
                                   .offset = std::chrono::minutes(offsetMinutes)});
}

}  // namespace klaxo::platform::sim
