// The service manager as a source, against a real one: a service that is deleted after the
// listing reads as no such service, which the check turns into its does-not-match line.
// Usage: source_test NAME, where NAME is a service the caller created for this run.
#include <windows.h>
#include <winsvc.h>

#include <cstdio>
#include <string>

#include "lib/frame.hpp"
#include "programs/service/windows_source.hpp"

namespace {

bool remove_service(const wchar_t* name) {
    SC_HANDLE scm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!scm) return false;
    SC_HANDLE svc = ::OpenServiceW(scm, name, DELETE);
    bool ok = svc && ::DeleteService(svc);
    if (svc) ::CloseServiceHandle(svc);
    ::CloseServiceHandle(scm);
    return ok;
}

template <class Read>
bool reads_as_gone(const char* what, Read read) {
    try {
        std::string value = read();
        std::printf("%s: read %s\n", what, value.c_str());
        return false;
    } catch (const service::NoSuchService& e) {
        std::printf("%s: %s: %s\n", what, e.kind(), e.what());
        return true;
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2 || !service::win::load()) return 2;
    const std::string name = lib::frame::to_utf8(argv[1]);
    service::win::ServiceManager source;
    const service::Entry* entry = nullptr;
    auto entries = source.list();
    for (const auto& e : entries)
        if (e.name == name) entry = &e;
    if (!entry) {
        std::printf("not listed: %s\n", name.c_str());
        return 1;
    }
    std::printf("listed: %s, %s\n", source.start_type(*entry).c_str(), source.status(*entry).c_str());
    if (!remove_service(argv[1])) {
        std::printf("cannot delete: %lu\n", ::GetLastError());
        return 1;
    }
    bool gone = reads_as_gone("start type", [&] { return source.start_type(*entry); });
    gone = reads_as_gone("status", [&] { return source.status(*entry); }) && gone;
    return gone ? 0 : 1;
}
