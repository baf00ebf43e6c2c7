#pragma once
// Where service checks get their services from: the service manager (Windows) or test data.
// The selection loop asks every source the same three questions in the same order.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "lib/txt.hpp"

namespace service {

struct Entry {
    std::string name;  // the key name Windows knows the service by
    std::string display_name;
    std::size_t index = 0;  // position in the listing, for the source's own bookkeeping
};

// The service went away after it was listed, or its name is not valid.
class NoSuchService : public lib::LookupError {
public:
    using LookupError::LookupError;
    const char* kind() const noexcept override { return "NoSuchService"; }
};

class Source {
public:
    virtual ~Source() = default;
    // Every service, in the order the source gives them.
    virtual std::vector<Entry> list() = 0;
    // "automatic", "manual", "disabled" (anything else never passes a filter).
    virtual std::string start_type(const Entry& e) = 0;
    // "running", "stopped", ... (the seven service states).
    virtual std::string status(const Entry& e) = 0;
};

// Test data: one service a line, "name, display name, status, start type". The fields stand
// exactly as they are after the split, so a stray blank makes a field match no filter.
class TestData : public Source {
public:
    explicit TestData(std::string_view text) : text_(text) {}

    std::vector<Entry> list() override {
        std::vector<Entry> out;
        for (auto& line : lib::txt::splitlines(text_)) {
            std::vector<std::string> fields = split_fields(line);
            if (fields.size() != 4)
                throw lib::ValueError("a service line needs 4 fields separated by \", \", got " +
                                      std::to_string(fields.size()) + ": " + lib::repr_text(line));
            out.push_back({fields[0], fields[1], out.size()});
            states_.push_back({std::move(fields[3]), std::move(fields[2])});
        }
        return out;
    }
    std::string start_type(const Entry& e) override { return states_.at(e.index).start_type; }
    std::string status(const Entry& e) override { return states_.at(e.index).status; }

private:
    struct States {
        std::string start_type, status;
    };

    static std::vector<std::string> split_fields(std::string_view line) {
        std::vector<std::string> fields;
        while (true) {
            auto sep = line.find(", ");
            fields.emplace_back(line.substr(0, sep));
            if (sep == std::string_view::npos) return fields;
            line.remove_prefix(sep + 2);
        }
    }

    std::string text_;
    std::vector<States> states_;
};

}  // namespace service
