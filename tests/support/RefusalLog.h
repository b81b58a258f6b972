// The refusal reasons a driver on a board reported while a request ran.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/board/Board.h"
#include "host/platform/RefusalReports.h"

namespace testsupport {

inline std::vector<host::RefusalReport> RefusalsDuring(host::Board& board, const std::function<void()>& request)
{
    const size_t first = board.Platform().StatusCodes().Reports().size();
    request();
    return host::RefusalsSince(board.Platform().StatusCodes(), first);
}

// The first report that names the variable (reasons for the firmware's own
// writes name theirs).
inline const host::RefusalReport* FirstAbout(const std::vector<host::RefusalReport>& refusals,
                                             const std::u16string& name)
{
    for (const host::RefusalReport& r : refusals) {
        if (r.Name == name) {
            return &r;
        }
    }
    return nullptr;
}

} // namespace testsupport
