// A small HTTP server on 127.0.0.1 for tests: records every request and answers from a table.
#pragma once
#include <windows.h>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct HttpRequestRecord {
    std::string method;
    std::string path;   // before "?"
    std::string query;  // after "?", as received
    std::string body;   // as received
    std::map<std::string, std::string> form;  // the url-decoded fields of the body
    std::map<std::string, std::string> headers;  // names lower-cased
};

// Decodes "application/x-www-form-urlencoded" text.
std::string FormDecode(const std::string& text);

class HttpSink {
public:
    // Listens on 127.0.0.1 until destroyed: on `port`, or on an ephemeral port when it is 0.
    // port() is 0 when the port could not be taken.
    explicit HttpSink(unsigned short port = 0);
    ~HttpSink();
    HttpSink(const HttpSink&) = delete;
    HttpSink& operator=(const HttpSink&) = delete;

    unsigned short port() const { return port_; }
    // "127.0.0.1:<port>"
    std::wstring host() const;
    std::wstring Url(const std::wstring& pathAndQuery) const;

    // The answer for a path; paths without one get 200 "ok".
    void Answer(const std::string& path, int status, const std::string& body);
    // Requests to the path are read and recorded but never answered while the sink lives.
    void Hang(const std::string& path);

    std::vector<HttpRequestRecord> Requests() const;
    bool WaitForRequests(size_t count, DWORD timeoutMs) const;

private:
    struct Reply {
        int status = 200;
        std::string body = "ok";
        bool hang = false;
    };
    static DWORD WINAPI AcceptThread(void* self) noexcept;
    static DWORD WINAPI ConnectionThread(void* param) noexcept;
    void Serve(uintptr_t client);  // a SOCKET

    mutable CRITICAL_SECTION lock_;
    uintptr_t listener_ = ~uintptr_t(0);  // a SOCKET
    unsigned short port_ = 0;
    HANDLE stop_ = nullptr;          // manual reset; set when the sink ends
    HANDLE acceptThread_ = nullptr;  // owned
    std::vector<HANDLE> connections_;  // owned thread handles
    std::vector<uintptr_t> clients_;  // SOCKETs being served
    std::map<std::string, Reply> replies_;
    std::vector<HttpRequestRecord> requests_;
};

}  // namespace testing_support
