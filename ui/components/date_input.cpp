/*
 * Builds the date partial's data and reads dates through fmt::readDate; a posted non-date is kept
 * trimmed for its rule to refuse, while a query non-date becomes empty.
 */
#include "ui/components/date_input.h"

#include "core/format.h"
#include "core/text.h"

namespace moranda::ui {

Json dateInput(const std::string& name, const std::string& value, const std::string& id)
{
    return { { "dateName", name }, { "dateValue", fmt::dateInput(value) }, { "dateId", id } };
}

std::string formDate(const Request& request, const std::string& name)
{
    std::string typed = text::trim(request.formValue(name));
    return fmt::readDate(typed).value_or(typed);
}

std::string queryDate(const Request& request, const std::string& name)
{
    return fmt::readDate(request.queryValue(name)).value_or(std::string());
}

}
