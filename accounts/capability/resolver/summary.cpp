/*
 * Reduces a record's declarations to one value per fact: they are sorted by source, then walked
 * for every fact kind, and the first holder of a fact supplies both its value and its provenance
 * entry.
 */
#include "accounts/capability/resolver/summary.h"

#include <algorithm>

#include "accounts/capability/resolver/fact_slots.h"

namespace quarnel::accounts {

namespace {

using SourceKind = DeclarationSource::Kind;

int precedence(SourceKind kind) {
    switch (kind) {
    case SourceKind::Independent: return 0;
    case SourceKind::Native: return 1;
    case SourceKind::Feed: return 2;
    case SourceKind::Adapter: return 3;
    }
    return 3;
}

} // namespace

CapabilitySummary capability_record_summary(const CapabilityRecord& record) {
    std::vector<const ai::capability::CapabilityDeclaration*> ordered;
    for (const auto& declaration : record.declarations)
        ordered.push_back(&declaration);
    // Feed ids break ties only between feeds; other declarations of equal rank keep the record's
    // order because the sort is stable.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
        const int pa = precedence(a->source.kind);
        const int pb = precedence(b->source.kind);
        if (pa != pb)
            return pa < pb;
        return a->source.kind == SourceKind::Feed && a->source.feed_id < b->source.feed_id;
    });

    CapabilitySummary summary;
    for (const auto* declaration : ordered) {
        for (int k = 0; k < FACT_COUNT; ++k) {
            const auto kind = static_cast<FactKind>(k);
            // Skipping a held fact lets the sort order decide: when Native and a feed both hold
            // one, Native's is kept and the feed adds no provenance.
            if (fact_held(summary.facts, kind) || !fact_held(declaration->facts, kind))
                continue;
            fact_take(summary.facts, declaration->facts, kind);
            summary.provenance.push_back({record.scope, declaration->source, declaration->revision, kind});
        }
    }
    return summary;
}

} // namespace quarnel::accounts
