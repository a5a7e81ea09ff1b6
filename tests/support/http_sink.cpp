/*
 * Runs a loopback HTTP server for tests that records each request and answers it from a per-path
 * table. The constructor binds a listener and starts an accept thread, which starts one thread per
 * connection to run Serve. Serve reads a single request, parses it into an HttpRequestRecord and
 * stores it, then sends the reply set for that path or, for a hung path, holds the connection
 * until stop_ is set. lock_ guards replies_, requests_, connections_ and clients_, which the test
 * thread, the accept thread and the connection threads all share. The destructor ends this in
 * order: stop_, listener, live client sockets, then the connection threads.
 */
#include <winsock2.h>
#include "tests/support/http_sink.h"
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace testing_support {

namespace {

// Allocated by the accept thread and freed by the connection thread after Serve returns.
struct ConnectionParam {
    HttpSink* sink;
    SOCKET client;
};

// Returns -1 for a non-hex character, which lets FormDecode copy a malformed escape literally.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Strips blanks and tabs on the left, and also \r on the right. Example: "  a \r" gives "a"; an
// all-blank string gives "".
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

// '+' becomes a blank, and %XX is decoded only when both digits are hex; otherwise the '%' is
// copied. Example: "v+a%2Bl" gives "v a+l".
std::string FormDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Each sink calls WSAStartup, matched by WSACleanup in the destructor. getsockname reads back the
// port actually bound when 0 was asked for. If any step fails, port_ stays 0 and no accept thread
// runs.
HttpSink::HttpSink(unsigned short port) {
    ::InitializeCriticalSection(&lock_);
    WSADATA wsa{};
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    stop_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    int len = sizeof(addr);
    if (listener_ != INVALID_SOCKET &&
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::listen(listener_, 16) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port_ = ntohs(addr.sin_port);
        acceptThread_ = ::CreateThread(nullptr, 0, &HttpSink::AcceptThread, this, 0, nullptr);
    }
}

// stop_ is set first so hung Serve calls return. Closing the listener makes accept fail, which
// ends the accept thread. Shutting down live clients unblocks their recv. The waits happen outside
// lock_ because Serve takes lock_ before it can finish.
HttpSink::~HttpSink() {
    ::SetEvent(stop_);
    if (listener_ != INVALID_SOCKET) ::closesocket(listener_);
    if (acceptThread_) {
        ::WaitForSingleObject(acceptThread_, 10000);
        ::CloseHandle(acceptThread_);
    }
    ::EnterCriticalSection(&lock_);
    std::vector<HANDLE> threads = connections_;
    for (uintptr_t s : clients_) ::shutdown(s, SD_BOTH);
    ::LeaveCriticalSection(&lock_);
    for (HANDLE t : threads) {
        ::WaitForSingleObject(t, 10000);
        ::CloseHandle(t);
    }
    ::CloseHandle(stop_);
    ::WSACleanup();
    ::DeleteCriticalSection(&lock_);
}

std::wstring HttpSink::host() const { return L"127.0.0.1:" + std::to_wstring(port_); }

std::wstring HttpSink::Url(const std::wstring& pathAndQuery) const {
    return L"http://" + host() + pathAndQuery;
}

void HttpSink::Answer(const std::string& path, int status, const std::string& body) {
    ::EnterCriticalSection(&lock_);
    Reply& r = replies_[path];
    r.status = status;
    r.body = body;
    r.hang = false;
    ::LeaveCriticalSection(&lock_);
}

void HttpSink::Hang(const std::string& path) {
    ::EnterCriticalSection(&lock_);
    replies_[path].hang = true;
    ::LeaveCriticalSection(&lock_);
}

std::vector<HttpRequestRecord> HttpSink::Requests() const {
    ::EnterCriticalSection(&lock_);
    std::vector<HttpRequestRecord> copy = requests_;
    ::LeaveCriticalSection(&lock_);
    return copy;
}

// Polls every 20 ms. The unsigned subtraction stays right across a GetTickCount wrap.
bool HttpSink::WaitForRequests(size_t count, DWORD timeoutMs) const {
    DWORD start = ::GetTickCount();
    for (;;) {
        if (Requests().size() >= count) return true;
        if (::GetTickCount() - start >= timeoutMs) return false;
        ::Sleep(20);
    }
}

DWORD WINAPI HttpSink::AcceptThread(void* self) noexcept {
    auto sink = static_cast<HttpSink*>(self);
    for (;;) {
        SOCKET client = ::accept(sink->listener_, nullptr, nullptr);
        if (client == INVALID_SOCKET) return 0;  // the listener was closed
        auto param = new ConnectionParam{sink, client};
        ::EnterCriticalSection(&sink->lock_);
        // The thread is created under lock_, so the socket is recorded in clients_ before Serve
        // can take lock_ to erase it.
        HANDLE t = ::CreateThread(nullptr, 0, &HttpSink::ConnectionThread, param, 0, nullptr);
        if (t) {
            sink->connections_.push_back(t);
            sink->clients_.push_back(client);
        }
        ::LeaveCriticalSection(&sink->lock_);
        // If no thread could be started, the socket is closed and the parameter freed here.
        if (!t) {
            ::closesocket(client);
            delete param;
        }
    }
}

DWORD WINAPI HttpSink::ConnectionThread(void* param) noexcept {
    auto p = static_cast<ConnectionParam*>(param);
    p->sink->Serve(p->client);
    delete p;
    return 0;
}

void HttpSink::Serve(SOCKET client) {
    // A receive timeout of 10 s bounds every recv below. Without it, a silent client would hold
    // the thread and the destructor's wait.
    DWORD receiveTimeout = 10000;
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receiveTimeout),
                 sizeof(receiveTimeout));
    std::string data;
    char buf[4096];
    size_t headerEnd = std::string::npos;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        int got = ::recv(client, buf, sizeof(buf), 0);
        if (got <= 0) break;
        data.append(buf, got);
    }
    // The connection ended before a blank line: nothing is recorded and nothing is answered.
    if (headerEnd == std::string::npos) return;

    HttpRequestRecord record;
    std::string head = data.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    // "METHOD target VERSION": the target is everything between, so a raw blank survives.
    size_t firstSpace = requestLine.find(' ');
    size_t lastSpace = requestLine.rfind(' ');
    record.method = requestLine.substr(0, firstSpace);
    // With only one space, the target is empty.
    std::string target = lastSpace > firstSpace ? requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1)
                                                : std::string();
    size_t q = target.find('?');
    record.path = target.substr(0, q);
    if (q != std::string::npos) record.query = target.substr(q + 1);
    // Header lines start after the first CRLF. For a repeated name, the last value wins.
    size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        size_t next = head.find("\r\n", at);
        if (next == std::string::npos) next = head.size();
        std::string line = head.substr(at, next - at);
        size_t colon = line.find(':');
        if (colon != std::string::npos) record.headers[Lower(Trim(line.substr(0, colon)))] = Trim(line.substr(colon + 1));
        at = next + 2;
    }
    size_t length = 0;
    auto cl = record.headers.find("content-length");
    // The body is read until Content-Length bytes have arrived, or until the peer closes or the
    // timeout hits.
    if (cl != record.headers.end()) length = std::strtoul(cl->second.c_str(), nullptr, 10);
    record.body = data.substr(headerEnd + 4);
    while (record.body.size() < length) {
        int got = ::recv(client, buf, sizeof(buf), 0);
        if (got <= 0) break;
        record.body.append(buf, got);
    }
    // The body is split into form fields on '&' whatever its content type. A field without '='
    // maps to an empty value, and for a repeated name the last value wins.
    for (size_t start = 0; start < record.body.size();) {
        size_t amp = record.body.find('&', start);
        if (amp == std::string::npos) amp = record.body.size();
        std::string field = record.body.substr(start, amp - start);
        size_t eq = field.find('=');
        record.form[FormDecode(field.substr(0, eq))] =
            eq == std::string::npos ? std::string() : FormDecode(field.substr(eq + 1));
        start = amp + 1;
    }

    // A path without an entry gets the default 200 "ok". The reply is copied under lock_ and used
    // outside it.
    Reply reply;
    ::EnterCriticalSection(&lock_);
    auto it = replies_.find(record.path);
    if (it != replies_.end()) reply = it->second;
    requests_.push_back(record);
    ::LeaveCriticalSection(&lock_);

    // A hung request waits for stop_, which only the destructor sets.
    if (reply.hang) {
        ::WaitForSingleObject(stop_, INFINITE);
    } else {
        std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " Sink\r\nContent-Type: text/plain\r\n" +
                             "Content-Length: " + std::to_string(reply.body.size()) +
                             "\r\nConnection: close\r\n\r\n" + reply.body;
        ::send(client, answer.data(), static_cast<int>(answer.size()), 0);
    }
    ::shutdown(client, SD_SEND);
    ::EnterCriticalSection(&lock_);
    // The socket is removed and closed under lock_, so the destructor never shuts down a socket
    // that is already closed.
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
    ::closesocket(client);
    ::LeaveCriticalSection(&lock_);
}

}  // namespace testing_support
