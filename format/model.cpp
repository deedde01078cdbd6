/*
 * Ties the record types to the generic JSON code: readers instantiate the document reader per
 * type, writers build a JSON value first and then pick a layout.
 */
#include "format/model.h"

#include "format/json_records.h"
#include "format/json_writer.h"

namespace kelvaro {

Status read_json(JsonReader& r, UnkeptText&) {
  // The token is consumed and its kind checked although nothing is stored, so a hash that is not a
  // string fails the outline too.
  const JsonToken& t = r.next();
  if (t.kind != JsonTokenKind::string) return r.unexpected(t, "a string");
  return {};
}

Result<Manifest> read_manifest_json(std::string_view bytes) {
  return read_json_document<Manifest>(bytes);
}

Result<ManifestOutline> read_manifest_outline_json(std::string_view bytes) {
  return read_json_document<ManifestOutline>(bytes);
}

Result<Feed> read_feed_json(std::string_view bytes) {
  return read_json_document<Feed>(bytes);
}

Result<ReleaseNotes> read_release_notes_json(std::string_view bytes) {
  return read_json_document<ReleaseNotes>(bytes);
}

Result<std::string> write_check_record(const CheckRecord& record) {
  return write_json_compact(to_json_value(record));
}

Result<std::string> write_manifest_pretty(const Manifest& manifest) {
  return write_json_pretty(to_json_value(manifest));
}

}  // namespace kelvaro
