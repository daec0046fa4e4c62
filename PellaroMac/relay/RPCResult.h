#pragma once

#include "relay/FileInitResponse.h"
#include "relay/FileURLResponse.h"

#include <variant>

// What the relay granted for a file request: an upload slot ("file-init-ok") or a download URL
// ("file-url-ok"). Which one came is decided by the reply, not by the request, so the caller checks.
struct RPCResult {
    enum class Case { upload, download };

    std::variant<FileInitResponse, FileURLResponse> response;

    static RPCResult upload(FileInitResponse response) { return RPCResult{std::move(response)}; }
    static RPCResult download(FileURLResponse response) { return RPCResult{std::move(response)}; }

    Case kind() const { return response.index() == 0 ? Case::upload : Case::download; }
    const FileInitResponse* uploadResponse() const { return std::get_if<FileInitResponse>(&response); }
    const FileURLResponse* downloadResponse() const { return std::get_if<FileURLResponse>(&response); }
};
