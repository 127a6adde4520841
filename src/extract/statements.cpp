#include "extract/statements.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "extract/pipeline.h"
#include "extract/text.h"

namespace tovik::extract {

namespace {

// Folds a line into one that stands for the same piece of work on an
// earlier day: a new line, with the earlier start, both activities and both
// counts. Done in place, since a title that recurs every day of a long
// range would otherwise copy all it gathered so far once a day.
void mergeLine(WorkItem& stored, const WorkItem& next) {
    stored.id = Uuid::random();
    if (next.start < stored.start) stored.start = next.start;
    stored.activity.mergeFrom(next.activity);
    addCount(stored.occurrences, next.occurrences);
}

struct Ledger {
    std::string name;
    Activity activity;
    std::vector<WorkItem> titled;  // in the order each title was first met
    std::unordered_map<std::string, size_t> slotOfTitle;
    std::optional<WorkItem> untitled;
};

// `withActivity`: the groups' and titled lines' activities are merged too.
std::vector<ProjectGroup> groupsOf(const Statement& statement, bool withActivity) {
    // Names and titles are looked up by their NFC forms; a ledger and a line
    // keep the spelling they were first met with.
    std::vector<Ledger> ledgers;
    std::unordered_map<std::string, size_t> ledgerOfName;
    std::vector<std::vector<const Project*>> partsOf;  // per ledger, in the order of the days

    for (const auto& day : statement.days) {
        for (const auto& project : day.projects) {
            auto [found, isNew] = ledgerOfName.try_emplace(nfc(project.name), ledgers.size());
            if (isNew) {
                ledgers.push_back(Ledger{project.name, Activity::empty(), {}, {}, {}});
                partsOf.emplace_back();
            }
            partsOf[found->second].push_back(&project);
        }
    }

    // Each project's ledger on its own core: a long range spent most of its
    // printing here on one.
    tbb::parallel_for(size_t{0}, ledgers.size(), [&](size_t n) {
        Ledger& ledger = ledgers[n];
        // The project's activity over the range is merged beside its lines.
        auto mergeActivity = [&] {
            if (!withActivity) return;
            std::vector<const Activity*> parts;
            parts.reserve(partsOf[n].size());
            for (const Project* project : partsOf[n]) parts.push_back(&project->activity);
            ledger.activity = activityInOrder(parts);
        };
        auto mergeLines = [&] {
            for (const Project* project : partsOf[n]) {
                for (const auto& item : project->items) {
                    if (item.title) {
                        auto [slot, first] = ledger.slotOfTitle.try_emplace(nfc(*item.title), ledger.titled.size());
                        if (first && withActivity) {
                            ledger.titled.push_back(item);
                        } else if (first) {
                            ledger.titled.push_back(WorkItem{item.id, item.title, item.start, Activity::empty(),
                                                             item.occurrences});
                        } else if (withActivity) {
                            mergeLine(ledger.titled[slot->second], item);
                        } else {
                            WorkItem& stored = ledger.titled[slot->second];
                            stored.id = Uuid::random();
                            if (item.start < stored.start) stored.start = item.start;
                            addCount(stored.occurrences, item.occurrences);
                        }
                    } else if (!ledger.untitled) {
                        ledger.untitled = item;
                    } else {
                        // All the range's untitled work of a project becomes one line.
                        mergeLine(*ledger.untitled, item);
                    }
                }
            }
        };
        tbb::parallel_invoke(mergeActivity, mergeLines);
    }, tbb::simple_partitioner());

    std::vector<ProjectGroup> groups;
    groups.reserve(ledgers.size());
    for (auto& ledger : ledgers) {
        ProjectGroup group;
        group.name = std::move(ledger.name);
        group.items = std::move(ledger.titled);
        if (ledger.untitled) group.items.push_back(std::move(*ledger.untitled));
        group.activity = std::move(ledger.activity);
        groups.push_back(std::move(group));
    }
    std::sort(groups.begin(), groups.end(), [](const ProjectGroup& a, const ProjectGroup& b) {
        if (a.items.size() != b.items.size()) return a.items.size() > b.items.size();
        return TextOrder{}(a.name, b.name);
    });
    return groups;
}

}  // namespace

std::vector<ProjectGroup> projectGroups(const Statement& statement) { return groupsOf(statement, true); }

std::vector<ProjectGroup> projectLines(const Statement& statement) { return groupsOf(statement, false); }

int64_t projectCount(const Statement& statement) {
    NameSet names;
    for (const auto& day : statement.days)
        for (const auto& project : day.projects) names.insert(project.name);
    return static_cast<int64_t>(names.size());
}

}  // namespace tovik::extract
