#include "format/model.h"

#include <nlohmann/json.hpp>

#include "format/json_writer.h"

namespace kelvaro {

Result<Manifest> read_manifest_json(std::string_view bytes) {
  return read_json_document<Manifest>(bytes);
}

Result<Feed> read_feed_json(std::string_view bytes) {
  return read_json_document<Feed>(bytes);
}

Result<ReleaseNotes> read_release_notes_json(std::string_view bytes) {
  return read_json_document<ReleaseNotes>(bytes);
}

Status read_manifest_json(JsonReader& r, Manifest& out) {
  return read_json_record(
      r, "Manifest",
      {json_required("schema", out.schema), json_required("build", out.build),
       json_required("version", out.version), json_required("prefix", out.prefix),
       json_required("platform", out.platform), json_required("electron", out.electron),
       json_required("created", out.created), json_required("files", out.files)});
}

Status read_file_entry_json(JsonReader& r, FileEntry& out) {
  return read_json_record(r, "FileEntry",
                          {json_required("path", out.path), json_required("size", out.size),
                           json_required("blake3", out.blake3), json_required("mode", out.mode),
                           json_required("chunks", out.chunks)});
}

Status read_chunk_ref_json(JsonReader& r, ChunkRef& out) {
  return read_json_record(r, "ChunkRef",
                          {json_required("hash", out.hash), json_required("offset", out.offset),
                           json_required("size", out.size), json_required("zsize", out.zsize)});
}

Status read_feed_json(JsonReader& r, Feed& out) {
  return read_json_record(
      r, "Feed",
      {json_required("schema", out.schema), json_required("channel", out.channel),
       json_required("platform", out.platform), json_optional("latest", out.latest),
       json_required("updater", out.updater), json_required("history", out.history)});
}

Status read_feed_latest_json(JsonReader& r, std::optional<FeedLatest>& out) {
  return read_json(r, out);
}

Status read_feed_latest_json(JsonReader& r, FeedLatest& out) {
  return read_json_record(
      r, "FeedLatest",
      {json_required("build", out.build), json_required("version", out.version),
       json_required("prefix", out.prefix), json_required("date", out.date),
       json_required("manifest", out.manifest), json_optional("notes", out.notes),
       json_required("critical", out.critical), json_required("install_size", out.install_size),
       json_required("fresh_download_estimate", out.fresh_download_estimate)});
}

Status read_feed_updater_json(JsonReader& r, FeedUpdater& out) {
  return read_json_record(r, "FeedUpdater", {json_required("version", out.version)});
}

Status read_history_entry_json(JsonReader& r, HistoryEntry& out) {
  return read_json_record(r, "HistoryEntry",
                          {json_required("build", out.build), json_required("version", out.version),
                           json_required("date", out.date), json_optional("notes", out.notes)});
}

Status read_release_notes_json(JsonReader& r, ReleaseNotes& out) {
  return read_json_record(
      r, "ReleaseNotes",
      {json_defaulted("summary", out.summary), json_defaulted("notes", out.notes)});
}

Status read_lang_text_json(JsonReader& r, LangText& out) {
  return read_json_record(r, "LangText",
                          {json_defaulted("ru", out.ru), json_defaulted("en", out.en)});
}

nlohmann::ordered_json to_json_value(const ChunkRef& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["hash"] = v.hash;
  j["offset"] = v.offset;
  j["size"] = v.size;
  j["zsize"] = v.zsize;
  return j;
}

nlohmann::ordered_json to_json_value(const FileEntry& v) {
  nlohmann::ordered_json chunks = nlohmann::ordered_json::array();
  for (const ChunkRef& c : v.chunks) chunks.push_back(to_json_value(c));
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["path"] = v.path;
  j["size"] = v.size;
  j["blake3"] = v.blake3;
  j["mode"] = v.mode;
  j["chunks"] = std::move(chunks);
  return j;
}

nlohmann::ordered_json to_json_value(const Manifest& v) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const FileEntry& f : v.files) files.push_back(to_json_value(f));
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["schema"] = v.schema;
  j["build"] = v.build;
  j["version"] = v.version;
  j["prefix"] = v.prefix;
  j["platform"] = v.platform;
  j["electron"] = v.electron;
  j["created"] = v.created;
  j["files"] = std::move(files);
  return j;
}

nlohmann::ordered_json to_json_value(const FeedLatest& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["build"] = v.build;
  j["version"] = v.version;
  j["prefix"] = v.prefix;
  j["date"] = v.date;
  j["manifest"] = v.manifest;
  j["notes"] = json_opt(v.notes);
  j["critical"] = v.critical;
  j["install_size"] = v.install_size;
  j["fresh_download_estimate"] = v.fresh_download_estimate;
  return j;
}

nlohmann::ordered_json to_json_value(const FeedUpdater& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["version"] = v.version;
  return j;
}

nlohmann::ordered_json to_json_value(const HistoryEntry& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["build"] = v.build;
  j["version"] = v.version;
  j["date"] = v.date;
  j["notes"] = json_opt(v.notes);
  return j;
}

nlohmann::ordered_json to_json_value(const Feed& v) {
  nlohmann::ordered_json history = nlohmann::ordered_json::array();
  for (const HistoryEntry& h : v.history) history.push_back(to_json_value(h));
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["schema"] = v.schema;
  j["channel"] = v.channel;
  j["platform"] = v.platform;
  j["latest"] = v.latest ? to_json_value(*v.latest) : nlohmann::ordered_json(nullptr);
  j["updater"] = to_json_value(v.updater);
  j["history"] = std::move(history);
  return j;
}

nlohmann::ordered_json to_json_value(const LangText& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["ru"] = v.ru;
  j["en"] = v.en;
  return j;
}

nlohmann::ordered_json to_json_value(const ReleaseNotes& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["summary"] = to_json_value(v.summary);
  j["notes"] = to_json_value(v.notes);
  return j;
}

nlohmann::ordered_json to_json_value(const CheckRecord& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["installed"] = json_opt(v.installed);
  j["latest"] = v.latest;
  j["build"] = json_opt(v.build);
  j["version"] = json_opt(v.version);
  j["critical"] = v.critical;
  j["download_estimate"] = v.download_estimate;
  return j;
}

Result<std::string> write_check_record(const CheckRecord& record) {
  return write_json_compact(to_json_value(record));
}

Result<std::string> write_manifest_pretty(const Manifest& manifest) {
  return write_json_pretty(to_json_value(manifest));
}

}  // namespace kelvaro
