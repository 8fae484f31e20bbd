// Without libFuzzer (the GCC builds): runs the target once over every file named or lying in a
// named folder, so the seed corpus and the kept reproducers run as ordinary tests.

#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize);

namespace
{
int RunFile(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    if (!file)
    {
        std::fprintf(stderr, "cannot read %s\n", strPath.c_str());
        return 1;
    }
    const std::vector<char> vecBytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    std::printf("running %s\n", strPath.c_str());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(vecBytes.data()), vecBytes.size());
    return 0;
}
} // namespace

int main(int nArgc, char** apArgv)
{
    int nFailures = 0;
    for (int i = 1; i < nArgc; ++i)
    {
        struct stat status
        {
        };
        if (::stat(apArgv[i], &status) == 0 && S_ISDIR(status.st_mode))
        {
            DIR* pDir = ::opendir(apArgv[i]);
            while (dirent* pEntry = pDir != nullptr ? ::readdir(pDir) : nullptr)
            {
                if (pEntry->d_name[0] != '.')
                {
                    nFailures += RunFile(std::string(apArgv[i]) + "/" + pEntry->d_name);
                }
            }
            if (pDir != nullptr)
            {
                ::closedir(pDir);
            }
        }
        else
        {
            nFailures += RunFile(apArgv[i]);
        }
    }
    return nFailures == 0 ? 0 : 1;
}
