#pragma once
// The one post of a drill report: deleted when the site stored it, set aside as ".refused" when
// the site refused it for good, kept for a later pass otherwise.
#include <filesystem>
#include <memory>

#include "api/error.hpp"
#include "drills/service.hpp"

namespace tvl::drills {

enum class UploadOutcome { Stored, Later, Refused };
// How an error of the post is taken; a short sign-out is "later", only refusals are for good.
UploadOutcome upload_outcome_of(const api::ApiError& e);

// `file` may be missing (a report kept in memory); the file operations then do nothing.
runtime::Task<UploadOutcome> upload_drill_session(std::shared_ptr<DrillsService> service,
                                                  std::shared_ptr<api::Api> api, std::filesystem::path file,
                                                  json::Json report);

// The report file of a client session id in the drills folder.
std::filesystem::path report_path(const DrillsService& service, std::string_view id);
// Writes the report (compact, keys in byte order), creating the folder, through a temporary file
// renamed over it: a crash leaves the old file or the whole new one. False on failure.
bool write_report(const std::filesystem::path& file, const json::Json& report);

// After the post of a report whose file could not be written: dropped once stored, kept in memory
// for a later refresh pass when the site may take it later, set aside under ".refused" when the
// site refused it (kept in memory, never posted again, until that file can be written).
runtime::Task<void> settle_unsaved_report(std::shared_ptr<DrillsService> service, UnsavedReport report,
                                          UploadOutcome outcome);

}  // namespace tvl::drills
