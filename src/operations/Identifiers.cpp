#include "CMaterialLibApplication.h"
#include "operations/units/Guid.h"
#include "platform/CopyDataCore.h"

QString CMaterialLibApplication::NewGUID32()
{
    // One generator per process: it remembers the previous id, so a stuck source never repeats one.
    static ml::CGuidGenerator s_generator(&ml::platform::NewGuidBytes);
    return s_generator.NewGuid32();
}
