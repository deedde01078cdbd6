#pragma once

// The records in which the update service describes its builds, the record of the installed
// build, and the one-line answer of a JSON check, with the field lists their JSON readers and
// writers work from (json_fields.h), each right after its record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/result.h"
#include "format/json_fields.h"

namespace kelvaro {

class JsonReader;

// A JSON string of a document that is read and checked like any text but not kept: the hashes
// of a record read only for its shape and its build (ManifestOutline).
struct UnkeptText {
  bool operator==(const UnkeptText&) const = default;
};

// The three records of a build are written once for both ways of reading them: `Text` is
// std::string for the hashes that are kept, UnkeptText for those that are not.

// One piece of a file.
template <class Text>
struct BasicChunkRef {
  // BLAKE3 of the uncompressed piece, 64 lowercase hex digits; no room when not kept.
  [[no_unique_address]] Text hash;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t zsize = 0;  // length of the compressed object the service serves

  bool operator==(const BasicChunkRef&) const = default;
};

template <class Text>
struct JsonRecord<BasicChunkRef<Text>> {
  using R = BasicChunkRef<Text>;
  static constexpr std::string_view name = "ChunkRef";
  static constexpr auto fields =
      std::tuple(json_required("hash", &R::hash), json_required("offset", &R::offset),
                 json_required("size", &R::size), json_required("zsize", &R::zsize));
};

// One file of a build.
template <class Text>
struct BasicFileEntry {
  std::string path;  // relative to the install folder, "/"-separated
  std::uint64_t size = 0;
  [[no_unique_address]] Text blake3;  // of the whole file, 64 lowercase hex digits
  std::uint32_t mode = 0;
  std::vector<BasicChunkRef<Text>> chunks;  // tile the file from offset 0

  bool operator==(const BasicFileEntry&) const = default;
};

template <class Text>
struct JsonRecord<BasicFileEntry<Text>> {
  using R = BasicFileEntry<Text>;
  static constexpr std::string_view name = "FileEntry";
  static constexpr auto fields =
      std::tuple(json_required("path", &R::path), json_required("size", &R::size),
                 json_required("blake3", &R::blake3), json_required("mode", &R::mode),
                 json_required("chunks", &R::chunks));
};

// One build of the application for one platform; also the content of installed.json.
template <class Text>
struct BasicManifest {
  std::uint32_t schema = 0;
  std::uint64_t build = 0;
  std::string version;
  std::string prefix;
  std::string platform;
  std::string electron;
  std::string created;
  std::vector<BasicFileEntry<Text>> files;

  bool operator==(const BasicManifest&) const = default;
};

template <class Text>
struct JsonRecord<BasicManifest<Text>> {
  using R = BasicManifest<Text>;
  static constexpr std::string_view name = "Manifest";
  static constexpr auto fields =
      std::tuple(json_required("schema", &R::schema), json_required("build", &R::build),
                 json_required("version", &R::version), json_required("prefix", &R::prefix),
                 json_required("platform", &R::platform), json_required("electron", &R::electron),
                 json_required("created", &R::created), json_required("files", &R::files));
};

using ChunkRef = BasicChunkRef<std::string>;
using FileEntry = BasicFileEntry<std::string>;
using Manifest = BasicManifest<std::string>;
// A manifest without its hashes: everything else of it is read and can be validated, at a
// third of the memory, for a reader that needs only its build and whether it holds.
using ManifestOutline = BasicManifest<UnkeptText>;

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

template <>
struct JsonRecord<FeedLatest> {
  static constexpr std::string_view name = "FeedLatest";
  static constexpr auto fields = std::tuple(
      json_required("build", &FeedLatest::build), json_required("version", &FeedLatest::version),
      json_required("prefix", &FeedLatest::prefix), json_required("date", &FeedLatest::date),
      json_required("manifest", &FeedLatest::manifest), json_optional("notes", &FeedLatest::notes),
      json_required("critical", &FeedLatest::critical),
      json_required("install_size", &FeedLatest::install_size),
      json_required("fresh_download_estimate", &FeedLatest::fresh_download_estimate));
};

// The newest updater.
struct FeedUpdater {
  std::string version;

  bool operator==(const FeedUpdater&) const = default;
};

template <>
struct JsonRecord<FeedUpdater> {
  static constexpr std::string_view name = "FeedUpdater";
  static constexpr auto fields = std::tuple(json_required("version", &FeedUpdater::version));
};

// One entry of a feed's history.
struct HistoryEntry {
  std::uint64_t build = 0;
  std::string version;
  std::string date;
  std::optional<std::string> notes;

  bool operator==(const HistoryEntry&) const = default;
};

template <>
struct JsonRecord<HistoryEntry> {
  static constexpr std::string_view name = "HistoryEntry";
  static constexpr auto fields = std::tuple(json_required("build", &HistoryEntry::build),
                                            json_required("version", &HistoryEntry::version),
                                            json_required("date", &HistoryEntry::date),
                                            json_optional("notes", &HistoryEntry::notes));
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

template <>
struct JsonRecord<Feed> {
  static constexpr std::string_view name = "Feed";
  static constexpr auto fields = std::tuple(
      json_required("schema", &Feed::schema), json_required("channel", &Feed::channel),
      json_required("platform", &Feed::platform), json_optional("latest", &Feed::latest),
      json_required("updater", &Feed::updater), json_required("history", &Feed::history));
};

// One text in two languages.
struct LangText {
  std::string ru;
  std::string en;

  // The Russian text when it is wanted and not empty, else the English one when it is not
  // empty, else the Russian one.
  const std::string& pick(bool want_russian) const {
    if (want_russian && !ru.empty()) return ru;
    return en.empty() ? ru : en;
  }

  bool operator==(const LangText&) const = default;
};

template <>
struct JsonRecord<LangText> {
  static constexpr std::string_view name = "LangText";
  static constexpr auto fields =
      std::tuple(json_defaulted("ru", &LangText::ru), json_defaulted("en", &LangText::en));
};

// A signed release-notes document.
struct ReleaseNotes {
  LangText summary;
  LangText notes;

  bool operator==(const ReleaseNotes&) const = default;
};

template <>
struct JsonRecord<ReleaseNotes> {
  static constexpr std::string_view name = "ReleaseNotes";
  static constexpr auto fields = std::tuple(json_defaulted("summary", &ReleaseNotes::summary),
                                            json_defaulted("notes", &ReleaseNotes::notes));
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

template <>
struct JsonRecord<CheckRecord> {
  static constexpr std::string_view name = "CheckRecord";
  static constexpr auto fields = std::tuple(
      json_optional("installed", &CheckRecord::installed),
      json_required("latest", &CheckRecord::latest), json_optional("build", &CheckRecord::build),
      json_optional("version", &CheckRecord::version),
      json_required("critical", &CheckRecord::critical),
      json_required("download_estimate", &CheckRecord::download_estimate));
};

// A JSON string, not kept.
Status read_json(JsonReader& r, UnkeptText& out);

// Document readers: the complete bytes of a document give the record or the first error.
Result<Manifest> read_manifest_json(std::string_view bytes);
// The same document as read_manifest_json, read by the same rules, without its hashes.
Result<ManifestOutline> read_manifest_outline_json(std::string_view bytes);
Result<Feed> read_feed_json(std::string_view bytes);
Result<ReleaseNotes> read_release_notes_json(std::string_view bytes);

// The compact one-line text of a check record, without a newline.
Result<std::string> write_check_record(const CheckRecord& record);
// The pretty form of a manifest as installed.json holds it, ending with one newline.
Result<std::string> write_manifest_pretty(const Manifest& manifest);

}  // namespace kelvaro
