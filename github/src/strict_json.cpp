/*
 * Parses JSON text into an nlohmann::json value through the library's SAX interface, and fails on
 * any member name repeated within one object. sax_parse feeds each event to StrictDomBuilder. The
 * builder keeps a stack of pointers to the containers still open. It files each new value as the
 * root, as the next array element, or under the last key seen. parse_strict_json returns the built
 * root, or the text recorded by the first event that failed.
 */
#include "strict_json.h"

#include <vector>

namespace mirel {
namespace {

using nlohmann::json;

// Builds the document like nlohmann's own DOM parser, but fails on a repeated member
// instead of letting the last one win.
class StrictDomBuilder final : public nlohmann::json_sax<json> {
 public:
  bool null() override { return add(json(nullptr)); }
  bool boolean(bool b) override { return add(json(b)); }
  bool number_integer(number_integer_t n) override { return add(json(n)); }
  bool number_unsigned(number_unsigned_t n) override { return add(json(n)); }
  bool number_float(number_float_t d, const string_t& /*text*/) override { return add(json(d)); }
  bool string(string_t& s) override { return add(json(std::move(s))); }
  bool binary(binary_t& /*bytes*/) override {
    error_ = "binary values are not JSON";
    return false;
  }

  bool start_object(std::size_t /*elements*/) override { return open(json::object()); }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t /*elements*/) override { return open(json::array()); }
  bool end_array() override {
    open_.pop_back();
    return true;
  }

  bool key(string_t& name) override {
    // Key events come only inside an object, so the top of the stack is that object. It already
    // holds every earlier member, because place stores each value, containers included, as soon as
    // it starts. In {"a":1,"a":2} the second "a" is found here and parsing stops.
    if (open_.back()->contains(name)) {
      error_ = "duplicate field `" + name + "`";
      return false;
    }
    key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  // Moves the root out, so it is read once, after a successful parse.
  json take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // The stack only ever points at the innermost open container and its ancestors. Adding to the
  // innermost container never moves those, so the stored pointers stay usable.
  json* place(json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    // key has already refused a repeated name, so this slot is always new to the object.
    json& slot = container[key_];
    slot = std::move(value);
    return &slot;
  }

  bool add(json&& value) {
    place(std::move(value));
    return true;
  }

  bool open(json&& container) {
    open_.push_back(place(std::move(container)));
    return true;
  }

  json root_;
  std::vector<json*> open_;
  std::string key_;
  std::string error_;
};

}  // namespace

Result<nlohmann::json, std::string> parse_strict_json(std::string_view text) {
  StrictDomBuilder builder;
  // strict=true also makes the parse fail when anything but white space follows the value.
  const bool ok = json::sax_parse(text.begin(), text.end(), &builder,
                                  json::input_format_t::json, /*strict=*/true);
  if (!ok) {
    // Falls back to a generic text when the parse stopped without any event recording a message.
    return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  return builder.take_root();
}

}  // namespace mirel
