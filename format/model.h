#pragma once

// The records in which the update service describes its builds, the record of the installed
// build, and the one-line answer of a JSON check, with their JSON readers and writers.
// Fields are in declaration order, which is also the key order when written and the element
// order of the array form when read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "format/json_reader.h"

namespace kelvaro {

// One piece of a file.
struct ChunkRef {
  std::string hash;  // BLAKE3 of the uncompressed piece, 64 lowercase hex digits
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t zsize = 0;  // length of the compressed object the service serves

  ChunkRef clone() const { return *this; }
  bool operator==(const ChunkRef&) const = default;
};

// One file of a build.
struct FileEntry {
  std::string path;  // relative to the install folder, "/"-separated
  std::uint64_t size = 0;
  std::string blake3;  // of the whole file, 64 lowercase hex digits
  std::uint32_t mode = 0;
  std::vector<ChunkRef> chunks;  // tile the file from offset 0

  FileEntry clone() const { return *this; }
  bool operator==(const FileEntry&) const = default;
};

// One build of the application for one platform; also the content of installed.json.
struct Manifest {
  std::uint32_t schema = 0;
  std::uint64_t build = 0;
  std::string version;
  std::string prefix;
  std::string platform;
  std::string electron;
  std::string created;
  std::vector<FileEntry> files;

  bool operator==(const Manifest&) const = default;
};

// The newest build of a channel.
struct FeedLatest {
  std::uint64_t build = 0;
  std::string version;
  std::string prefix;
  std::string date;
  std::string manifest;              // file name of the build's manifest
  std::optional<std::string> notes;  // file name of its release notes
  bool critical = false;
  std::uint64_t install_size = 0;
  std::uint64_t fresh_download_estimate = 0;

  bool operator==(const FeedLatest&) const = default;
};

// The newest updater.
struct FeedUpdater {
  std::string version;

  bool operator==(const FeedUpdater&) const = default;
};

// One entry of a feed's history.
struct HistoryEntry {
  std::uint64_t build = 0;
  std::string version;
  std::string date;
  std::optional<std::string> notes;

  bool operator==(const HistoryEntry&) const = default;
};

// The signed feed of one channel and platform.
struct Feed {
  std::uint32_t schema = 0;
  std::string channel;
  std::string platform;
  std::optional<FeedLatest> latest;  // none: the channel has no release
  FeedUpdater updater;
  std::vector<HistoryEntry> history;

  bool operator==(const Feed&) const = default;
};

// One text in two languages.
struct LangText {
  std::string ru;
  std::string en;

  bool operator==(const LangText&) const = default;
};

// A signed release-notes document.
struct ReleaseNotes {
  LangText summary;
  LangText notes;

  bool operator==(const ReleaseNotes&) const = default;
};

// The answer of a JSON check.
struct CheckRecord {
  std::optional<std::uint64_t> installed;
  bool latest = false;
  std::optional<std::uint64_t> build;
  std::optional<std::string> version;
  bool critical = false;
  std::uint64_t download_estimate = 0;

  bool operator==(const CheckRecord&) const = default;
};

inline void push_file_entry(std::vector<FileEntry>& list, FileEntry entry) {
  list.push_back(std::move(entry));
}
inline void push_chunk_ref(std::vector<ChunkRef>& list, ChunkRef chunk) {
  list.push_back(std::move(chunk));
}

// Document readers: the complete bytes of a document give the record or the first error.
Result<Manifest> read_manifest_json(std::string_view bytes);
Result<Feed> read_feed_json(std::string_view bytes);
Result<ReleaseNotes> read_release_notes_json(std::string_view bytes);

// Nested readers, one value each.
Status read_manifest_json(JsonReader& r, Manifest& out);
Status read_file_entry_json(JsonReader& r, FileEntry& out);
Status read_chunk_ref_json(JsonReader& r, ChunkRef& out);
Status read_feed_json(JsonReader& r, Feed& out);
Status read_feed_latest_json(JsonReader& r, std::optional<FeedLatest>& out);
Status read_feed_latest_json(JsonReader& r, FeedLatest& out);
Status read_feed_updater_json(JsonReader& r, FeedUpdater& out);
Status read_history_entry_json(JsonReader& r, HistoryEntry& out);
Status read_release_notes_json(JsonReader& r, ReleaseNotes& out);
Status read_lang_text_json(JsonReader& r, LangText& out);

// Hooks for the generic list and optional readers of json_reader.h.
inline Status read_json(JsonReader& r, Manifest& out) {
  return read_manifest_json(r, out);
}
inline Status read_json(JsonReader& r, FileEntry& out) {
  return read_file_entry_json(r, out);
}
inline Status read_json(JsonReader& r, ChunkRef& out) {
  return read_chunk_ref_json(r, out);
}
inline Status read_json(JsonReader& r, Feed& out) {
  return read_feed_json(r, out);
}
inline Status read_json(JsonReader& r, FeedLatest& out) {
  return read_feed_latest_json(r, out);
}
inline Status read_json(JsonReader& r, FeedUpdater& out) {
  return read_feed_updater_json(r, out);
}
inline Status read_json(JsonReader& r, HistoryEntry& out) {
  return read_history_entry_json(r, out);
}
inline Status read_json(JsonReader& r, ReleaseNotes& out) {
  return read_release_notes_json(r, out);
}
inline Status read_json(JsonReader& r, LangText& out) {
  return read_lang_text_json(r, out);
}

// JSON values of the records, keys in declaration order, none as null (see json_writer.h for
// the compact and pretty texts).
nlohmann::ordered_json to_json_value(const ChunkRef& v);
nlohmann::ordered_json to_json_value(const FileEntry& v);
nlohmann::ordered_json to_json_value(const Manifest& v);
nlohmann::ordered_json to_json_value(const FeedLatest& v);
nlohmann::ordered_json to_json_value(const FeedUpdater& v);
nlohmann::ordered_json to_json_value(const HistoryEntry& v);
nlohmann::ordered_json to_json_value(const Feed& v);
nlohmann::ordered_json to_json_value(const LangText& v);
nlohmann::ordered_json to_json_value(const ReleaseNotes& v);
nlohmann::ordered_json to_json_value(const CheckRecord& v);

// The compact one-line text of a check record, without a newline.
Result<std::string> write_check_record(const CheckRecord& record);
// The pretty form of a manifest as installed.json holds it, ending with one newline.
Result<std::string> write_manifest_pretty(const Manifest& manifest);

}  // namespace kelvaro
