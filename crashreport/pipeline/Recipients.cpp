/*
 * Maps ";" to "," so only one separator remains, then normalizes the items and counts them.
 */
#include "crashreport/pipeline/Recipients.h"

#include "support/TextUtils.h"

#include <algorithm>

namespace qv {

int CanonicalRecipients(std::string& list) {
    std::replace(list.begin(), list.end(), ';', ',');
    NormalizeItems(list, ',');
    return ItemCount(list, ',');
}

} // namespace qv
