#pragma once

namespace klaxo {

// The request methods the REST client distinguishes, each one bit, so that a
// descriptor can name a set of them.
enum class HttpMethod : unsigned {
  GET = 1u << 0,
  POST = 1u << 1,
  PUT = 1u << 2,
  DELETE = 1u << 3,
  HEAD = 1u << 4,
  PATCH = 1u << 5,
  OPTIONS = 1u << 6,
};

// A set of methods.
class HttpMethods {
 public:
  constexpr HttpMethods(HttpMethod method) : bits_(static_cast<unsigned>(method)) {}
  // Every method (GET, POST, PUT, DELETE, HEAD, PATCH and OPTIONS).
  static constexpr HttpMethods any() { return HttpMethods(0x7Fu); }

  constexpr bool contains(HttpMethod method) const { return (bits_ & static_cast<unsigned>(method)) != 0; }
  constexpr HttpMethods operator|(HttpMethods other) const { return HttpMethods(bits_ | other.bits_); }
  constexpr bool operator==(const HttpMethods&) const = default;

 private:
  constexpr explicit HttpMethods(unsigned bits) : bits_(bits) {}
  unsigned bits_;
};

}  // namespace klaxo
