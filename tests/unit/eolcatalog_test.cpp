/*
 * Checks the product release records in cat::EOL_CATALOG and the cat::lookup function that serves
 * them. One test walks the raw catalog, tallies the fields and compares the tallies with
 * kProducts, so a lost or doubled field shows up without every record being written out here. The
 * other tests go through cat::product_address and cat::lookup and look at whole records, the exact
 * spelling of keys and null fields. Rows and catalog are paired by index, so a new product has to
 * go into both at the same place, and its records into the total that ends the first test.
 */
#include "lib/eolcatalog.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using lib::Value;
namespace cat = lib::eolcatalog;

namespace {

// A row states only how its product departs from these six names: missing ones go into absent,
// further ones into extra. The tallies are compared as whole maps, so a field mentioned in neither
// place fails the test.
const std::set<std::string> kCommon = {"cycle", "eol", "latest", "latestReleaseDate", "lts", "releaseDate"};

struct ProductRow {
    std::string name;
    // Also the number of distinct cycles, since no cycle may occur twice within a product.
    std::size_t records;
    // Cycles of the first and the last record; together they pin the direction of the list.
    std::string newest, oldest;
    // Fields beyond the common ones, with the number of records holding them (0: every record).
    std::map<std::string, std::size_t> extra;
    // Common fields that no record holds.
    std::set<std::string> absent;
    // Booleans in the date fields eol, support and extendedSupport.
    std::map<std::string, std::size_t> booleans;
};

// The product table the release data must keep, in key order.
const std::vector<ProductRow> kProducts = {
    {"apache", 4, "2.4", "1.3", {{"link", 1}}, {}, {{"eol", 1}}},
    {"composer", 8, "2.8", "1", {}, {}, {{"eol", 2}}},
    {"fedora", 14, "41", "28", {}, {}, {}},
    {"fortios", 7, "7.6", "6.0", {{"support", 0}}, {"latest", "latestReleaseDate"}, {}},
    {"gitlab", 48, "17.9", "13.10", {{"support", 0}}, {}, {}},
    {"grafana", 20, "11.5", "6", {{"support", 0}}, {}, {{"eol", 1}, {"support", 1}}},
    {"graylog", 23, "6.1", "1.0", {{"link", 15}}, {}, {{"eol", 2}}},
    {"keycloak", 21, "26.1", "10.0", {}, {}, {{"eol", 1}}},
    {"mariadb", 21, "11.7", "5.5", {{"extendedSupport", 0}}, {}, {{"extendedSupport", 11}}},
    {"mastodon", 12, "4.3", "1", {}, {}, {{"eol", 7}}},
    {"matomo", 5, "5", "1", {{"support", 0}}, {}, {{"eol", 1}, {"support", 1}}},
    {"mediawiki", 13, "1.43", "1.31", {}, {}, {}},
    {"moodle", 10, "4.5", "3.8", {{"support", 0}, {"supportedPhpVersions", 0}}, {}, {}},
    {"mysql", 10, "9.1", "5.5", {{"support", 0}}, {}, {{"eol", 1}, {"support", 1}}},
    {"nextcloud", 16, "31", "16", {}, {}, {}},
    {"openvpn", 6, "2.6", "2.1", {{"support", 0}}, {}, {{"eol", 2}, {"support", 1}}},
    {"php", 17, "8.4", "5.0", {{"support", 0}}, {}, {}},
    {"postfix", 17, "3.10", "2.5", {{"link", 0}}, {}, {{"eol", 4}}},
    {"postgresql", 20, "17", "8.0", {}, {}, {}},
    {"python", 16, "3.13", "2.6", {{"support", 0}}, {}, {{"support", 8}}},
    {"redhat-build-of-openjdk", 6, "21", "6", {{"releaseLabel", 3}, {"link", 2}}, {}, {}},
    {"redis", 6, "7.4", "5.0", {{"support", 0}}, {}, {{"support", 1}}},
    {"rhel", 6, "9", "4", {{"extendedSupport", 0}, {"support", 0}}, {}, {}},
    {"rocketchat", 61, "7.4", "1.0", {{"support", 0}}, {}, {}},
    {"solr", 8, "9", "1", {{"link", 2}}, {}, {{"eol", 4}}},
    {"wordpress", 32, "6.7", "3.6", {{"supportedPHPVersions", 31}}, {}, {{"eol", 1}}},
};

Value rec(std::vector<std::pair<std::string, Value>> fields) { return Value(lib::Map(fields.begin(), fields.end())); }

// Compared field by field and in order: equality of maps alone would ignore the order.
void expect_same_records(const Value& got, const std::vector<Value>& want) {
    // A failed ASSERT returns from this helper only, and the calling test goes on. The size check
    // has to precede the loop, which uses one index for both lists.
    ASSERT_TRUE(got.is_list());
    ASSERT_EQ(got.as_list().size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const auto& g = got.as_list()[i].as_map();
        const auto& w = want[i].as_map();
        // Equal sizes, together with every wanted name being found below, prove that the record
        // holds no extra field.
        ASSERT_EQ(g.size(), w.size()) << "record " << i;
        for (const auto& [name, value] : w) {
            const Value* have = got.as_list()[i].find(name);
            // Has to be an ASSERT, because the next line reads through the pointer.
            ASSERT_NE(have, nullptr) << "record " << i << " lacks " << name;
            EXPECT_EQ(have->v, value.v) << "record " << i << " field " << name;  // kind and value
        }
    }
}

}  // namespace

TEST(EolCatalog, ProductsCountsCyclesAndFieldsMatchTheProductTable) {
    // Must stop the test on a mismatch: the loop indexes the catalog by the position in kProducts.
    ASSERT_EQ(cat::EOL_CATALOG.size(), kProducts.size());
    std::size_t total = 0;
    for (std::size_t i = 0; i < kProducts.size(); ++i) {
        const ProductRow& want = kProducts[i];
        const cat::Product& p = cat::EOL_CATALOG[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(p.key, cat::product_address(want.name));
        // Ends the test on a mismatch, so the first and last record read further down do exist;
        // the smallest row expects 4.
        ASSERT_EQ(p.records.size(), want.records);
        total += p.records.size();

        // A name enters these maps with its first increment. A product without boolean dates
        // therefore yields an empty map and matches {} in its row, while a row saying {"eol", 0}
        // would fail.
        std::map<std::string, std::size_t> fields, booleans;
        std::set<std::string> cycles;
        for (const cat::Record& r : p.records) {
            std::set<std::string> seen;
            for (const cat::Field& f : r.fields) {
                std::string name(f.name);
                // Without this check, a field doubled in one record could make up for one missing
                // in another and leave the tally unchanged.
                EXPECT_TRUE(seen.insert(name).second) << "field twice: " << name;
                ++fields[name];
                // Booleans elsewhere are left out on purpose of the row format: lts is false in
                // the openvpn records, yet that row lists only eol and support.
                if ((name == "eol" || name == "support" || name == "extendedSupport") && f.kind == cat::Kind::boolean)
                    ++booleans[name];
                if (name == "cycle") {
                    ASSERT_EQ(f.kind, cat::Kind::text);
                    EXPECT_TRUE(cycles.insert(std::string(f.text)).second) << "cycle twice: " << f.text;
                }
            }
        }
        // A record without a cycle, or with one already seen, leaves the set smaller than the
        // number of records.
        EXPECT_EQ(cycles.size(), want.records);
        auto cycle_of = [](const cat::Record& r) {
            for (const cat::Field& f : r.fields)
                if (f.name == "cycle") return std::string(f.text);
            return std::string();
        };
        EXPECT_EQ(cycle_of(p.records.front()), want.newest);
        EXPECT_EQ(cycle_of(p.records.back()), want.oldest);

        std::map<std::string, std::size_t> expected;
        // For fortios this gives cycle, eol, lts and releaseDate 7 each, skipping the two absent
        // names; the loop over extra then adds support, whose 0 becomes 7.
        for (const auto& name : kCommon)
            if (!want.absent.count(name)) expected[name] = want.records;
        // Since 0 stands for all records, a field that no record holds must be left out of extra.
        // A partial count is taken as it is, such as 31 of 32 for supportedPHPVersions in
        // wordpress.
        for (const auto& [name, count] : want.extra) expected[name] = count ? count : want.records;
        EXPECT_EQ(fields, expected);
        EXPECT_EQ(booleans, want.booleans);
    }
    // The sum of the records column, so a changed count in a row has to be matched here as well.
    EXPECT_EQ(total, 427u);
}

TEST(EolCatalog, OpenvpnRecordsInListOrder) {
    auto list = cat::lookup(cat::product_address("openvpn"));
    ASSERT_TRUE(list);
    // eol and support are Values because they hold either a date or a boolean. The parameter order
    // differs from the field order below, and the neighbouring dates share one type, so swapped
    // arguments would still compile.
    auto r = [](const char* cycle, Value eol, const char* latest, const char* latest_date, const char* release,
                Value support) {
        return rec({{"cycle", cycle},
                    {"releaseDate", release},
                    {"eol", eol},
                    {"latest", latest},
                    {"latestReleaseDate", latest_date},
                    {"lts", false},
                    {"support", support}});
    };
    expect_same_records(*list, {
                                   r("2.6", false, "2.6.13", "2025-01-14", "2023-01-25", true),
                                   r("2.5", false, "2.5.11", "2024-07-18", "2020-10-27", "2024-07-18"),
                                   r("2.4", "2023-03-31", "2.4.12", "2022-03-17", "2016-12-16", "2022-03-17"),
                                   r("2.3", "2021-06-30", "2.3.18", "2017-09-25", "2013-01-02", "2017-09-25"),
                                   r("2.2", "2015-11-30", "2.2.3", "2014-11-30", "2011-04-21", "2014-11-30"),
                                   r("2.1", "2011-11-30", "2.1.4", "2010-11-06", "2009-12-11", "2010-11-06"),
                               });
}

TEST(EolCatalog, FortiosRecordsCarryNoLatest) {
    auto list = cat::lookup(cat::product_address("fortios"));
    ASSERT_TRUE(list);
    // Five fields are expected per record. One that also carried latest, even as null, would have
    // a sixth and fail the size check in expect_same_records.
    auto r = [](const char* cycle, const char* eol, const char* release, const char* support) {
        return rec({{"cycle", cycle}, {"releaseDate", release}, {"eol", eol}, {"lts", false}, {"support", support}});
    };
    expect_same_records(*list, {
                                   r("7.6", "2029-01-25", "2024-07-25", "2027-07-25"),
                                   r("7.4", "2027-11-11", "2023-05-11", "2026-05-11"),
                                   r("7.2", "2026-09-30", "2022-03-31", "2025-03-31"),
                                   r("7.0", "2025-09-30", "2021-03-30", "2024-03-30"),
                                   r("6.4", "2024-09-30", "2020-03-31", "2023-03-31"),
                                   r("6.2", "2023-09-28", "2019-03-28", "2022-03-28"),
                                   r("6.0", "2022-09-29", "2018-03-29", "2021-03-29"),
                               });
}

TEST(EolCatalog, KeysAreExactProductAddresses) {
    std::string base(cat::base_url());
    // The base address is fixed by a build macro, and the keys below are built from it rather than
    // written out, so the test holds for another configured address too.
    EXPECT_EQ(base, ZV_EOL_BASE_URL);
    EXPECT_EQ(cat::product_address("openvpn"), base + "/openvpn.json");
    EXPECT_TRUE(cat::lookup(base + "/openvpn.json"));
    // The elements are all std::string because a braced list in a range-for must have a single
    // element type. Each key misses the stored one by a single kind of difference.
    for (const std::string& key : {
             std::string("http://127.0.0.1:1/api/openvpn.json"),  // another base address
             base + "/api/openvpn.json",                          // "/api" once only
             base + "/OpenVPN.json",                          // letter case counts
             base + "/openvpn",                               // no ".json"
             base + "/openvpn.json ",                         // nothing trimmed
             base + "/nginx.json",                            // not in the table
             std::string("openvpn"),
             std::string(),
         })
        EXPECT_FALSE(cat::lookup(key)) << key;
}

// A null link is a field that is present, so the tally of the first test counts it among the 15
// links of graylog.
TEST(EolCatalog, NullLinksStayNull) {
    auto list = cat::lookup(cat::product_address("graylog"));
    ASSERT_TRUE(list);
    const Value& oldest = list->as_list().back();
    // Makes sure the last record is the one meant before its link is judged.
    ASSERT_EQ(oldest.at("cycle"), Value("1.0"));
    // Tells a link that is there and null from one that is missing.
    ASSERT_NE(oldest.find("link"), nullptr);
    EXPECT_TRUE(oldest.at("link").is_none());
    EXPECT_TRUE(list->as_list().front().at("link").is_text());
}
