#pragma once
// The Windows service manager as a service source. Its functions are taken from advapi32.dll
// when the program starts; elsewhere there is no live source and only test data is read.
#include <memory>
#include <string>
#include <vector>

#include "lib/base.hpp"
#include "lib/error.hpp"
#include "lib/frame.hpp"
#include "programs/service/source.hpp"

#ifdef _WIN32
#include <windows.h>
#include <winsvc.h>
#endif

namespace service {

#ifdef _WIN32

namespace win {

// The service-manager calls, taken from advapi32.dll by load_service_manager.
struct Api {
    decltype(&::OpenSCManagerW) OpenSCManagerW = nullptr;
    decltype(&::EnumServicesStatusExW) EnumServicesStatusExW = nullptr;
    decltype(&::OpenServiceW) OpenServiceW = nullptr;
    decltype(&::QueryServiceConfigW) QueryServiceConfigW = nullptr;
    decltype(&::QueryServiceStatusEx) QueryServiceStatusEx = nullptr;
    decltype(&::CloseServiceHandle) CloseServiceHandle = nullptr;
};

inline Api& api() {
    static Api a;
    return a;
}

template <class F>
bool take(HMODULE dll, const char* name, F& target) {
    target = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(dll, name)));
    return target != nullptr;
}

inline bool load() {
    HMODULE dll = ::LoadLibraryW(L"advapi32.dll");
    if (!dll) return false;
    Api& a = api();
    return take(dll, "OpenSCManagerW", a.OpenSCManagerW) &&
           take(dll, "EnumServicesStatusExW", a.EnumServicesStatusExW) && take(dll, "OpenServiceW", a.OpenServiceW) &&
           take(dll, "QueryServiceConfigW", a.QueryServiceConfigW) &&
           take(dll, "QueryServiceStatusEx", a.QueryServiceStatusEx) &&
           take(dll, "CloseServiceHandle", a.CloseServiceHandle);
}

inline std::string to_utf8(const wchar_t* w) {
    return w ? lib::frame::to_utf8(w) : std::string();
}

// The system's text for an error code, without its line end.
inline std::string error_text(DWORD code) {
    wchar_t* buf = nullptr;
    DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text = n ? to_utf8(buf) : std::string();
    if (buf) ::LocalFree(buf);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return "error " + std::to_string(code) + (text.empty() ? "" : " (" + text + ")");
}

[[noreturn]] inline void fail(const std::string& call, const std::string& name, DWORD code) {
    std::string what = call + (name.empty() ? "" : " for " + lib::repr_text(name)) + " failed: " + error_text(code);
    if (code == ERROR_SERVICE_DOES_NOT_EXIST || code == ERROR_INVALID_NAME) throw NoSuchService(what);
    throw lib::Error(what);
}

struct Handle {
    SC_HANDLE h = nullptr;
    explicit Handle(SC_HANDLE handle) : h(handle) {}
    ~Handle() {
        if (h) api().CloseServiceHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

class ServiceManager : public Source {
public:
    ServiceManager() : scm_(api().OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE)) {
        if (!scm_.h) fail("OpenSCManagerW", "", ::GetLastError());
    }

    std::vector<Entry> list() override {
        std::vector<Entry> out;
        std::vector<unsigned char> buf;
        DWORD resume = 0;
        while (true) {
            DWORD needed = 0, count = 0;
            BOOL ok = api().EnumServicesStatusExW(scm_.h, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
                                                  buf.empty() ? nullptr : buf.data(), static_cast<DWORD>(buf.size()),
                                                  &needed, &count, &resume, nullptr);
            DWORD err = ok ? ERROR_SUCCESS : ::GetLastError();
            if (!ok && err != ERROR_MORE_DATA) fail("EnumServicesStatusExW", "", err);
            auto* items = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buf.data());
            for (DWORD i = 0; i < count; ++i) {
                out.push_back({to_utf8(items[i].lpServiceName), to_utf8(items[i].lpDisplayName), wide_names_.size()});
                wide_names_.emplace_back(items[i].lpServiceName);
            }
            if (ok) return out;
            // More to come: make room for at least what the manager asked for and go on.
            if (count == 0 && needed <= buf.size()) fail("EnumServicesStatusExW", "", err);
            if (needed > buf.size()) buf.resize(needed);
        }
    }

    std::string start_type(const Entry& e) override {
        Handle svc = open(e, SERVICE_QUERY_CONFIG);
        DWORD needed = 0;
        if (!api().QueryServiceConfigW(svc.h, nullptr, 0, &needed)) {
            DWORD err = ::GetLastError();
            if (err != ERROR_INSUFFICIENT_BUFFER) fail("QueryServiceConfigW", e.name, err);
        }
        std::vector<unsigned char> buf(needed ? needed : sizeof(QUERY_SERVICE_CONFIGW));
        auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
        if (!api().QueryServiceConfigW(svc.h, cfg, static_cast<DWORD>(buf.size()), &needed))
            fail("QueryServiceConfigW", e.name, ::GetLastError());
        switch (cfg->dwStartType) {
            case SERVICE_AUTO_START:
                return "automatic";
            case SERVICE_DEMAND_START:
                return "manual";
            case SERVICE_DISABLED:
                return "disabled";
            case SERVICE_BOOT_START:
                return "boot";
            case SERVICE_SYSTEM_START:
                return "system";
            default:
                return "unknown";
        }
    }

    std::string status(const Entry& e) override {
        Handle svc = open(e, SERVICE_QUERY_STATUS);
        SERVICE_STATUS_PROCESS st{};
        DWORD needed = 0;
        if (!api().QueryServiceStatusEx(svc.h, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&st), sizeof st,
                                        &needed))
            fail("QueryServiceStatusEx", e.name, ::GetLastError());
        switch (st.dwCurrentState) {
            case SERVICE_CONTINUE_PENDING:
                return "continue_pending";
            case SERVICE_PAUSE_PENDING:
                return "pause_pending";
            case SERVICE_PAUSED:
                return "paused";
            case SERVICE_RUNNING:
                return "running";
            case SERVICE_START_PENDING:
                return "start_pending";
            case SERVICE_STOP_PENDING:
                return "stop_pending";
            case SERVICE_STOPPED:
                return "stopped";
            default:
                return "unknown";
        }
    }

private:
    Handle open(const Entry& e, DWORD access) {
        SC_HANDLE h = api().OpenServiceW(scm_.h, wide_names_.at(e.index).c_str(), access);
        if (!h) fail("OpenServiceW", e.name, ::GetLastError());
        return Handle(h);
    }

    Handle scm_;
    std::vector<std::wstring> wide_names_;  // the names as the manager gave them, for reopening
};

}  // namespace win

// Ends the run before anything else when the service-manager functions are missing.
inline void load_service_manager() {
    if (!win::load()) lib::base::cu("The Windows service manager interface (advapi32.dll) is not installed.");
}

inline std::unique_ptr<Source> live_source() {
    return std::make_unique<win::ServiceManager>();
}

#else

inline void load_service_manager() {}

// Never reached: without test data the program ends on the platform test first.
inline std::unique_ptr<Source> live_source() {
    throw lib::Error("no service manager on this platform");
}

#endif

}  // namespace service
