#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <juce_core/juce_core.h>

// A tmpfs of a few kilobytes mounted on a fresh temporary folder for the object's life: a
// disk that a test can fill, to see what a write does when the disk is full. Mounting
// needs root (CAP_SYS_ADMIN); where it is not allowed, isMounted() is false and
// whyNot() says why, for the test's skip message.
class TinyDisk
{
public:
    explicit TinyDisk (const char* size = "64k")
    {
        folder = juce::File::createTempFile ("korvanes-tiny-disk");
        if (! folder.createDirectory())
        {
            reason = "cannot create " + folder.getFullPathName().toStdString();
            return;
        }

        const std::string options = std::string ("size=") + size + ",mode=0700";
        if (::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, options.c_str()) == 0)
            mounted = true;
        else
            reason = std::string ("mounting a tmpfs is not allowed here: ") + std::strerror (errno);
    }

    ~TinyDisk()
    {
        if (mounted)
            ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
        folder.deleteRecursively();
    }

    bool isMounted() const noexcept { return mounted; }
    const std::string& whyNot() const noexcept { return reason; }
    const juce::File& getFolder() const noexcept { return folder; }

    // Takes every free block with a file named "filler". False if the disk did not fill.
    bool fill() const
    {
        const auto path = folder.getChildFile ("filler").getFullPathName();
        const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;

        // Whole blocks first, then single bytes for whatever a partial block leaves.
        char block[4096] = {};
        bool full = false;
        for (size_t chunk : { sizeof (block), (size_t) 1 })
        {
            for (int i = 0; i < 1 << 20; ++i)
            {
                if (::write (fd, block, chunk) < (ssize_t) chunk)
                {
                    full = errno == ENOSPC;
                    break;
                }
            }
        }

        ::close (fd);
        return full;
    }

private:
    juce::File folder;
    bool mounted = false;
    std::string reason;
};
