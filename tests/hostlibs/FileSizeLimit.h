#pragma once

// Caps the size of files this process may write while the object lives, so that a write
// fails half-way on any machine, even as root, where folder permissions do not bite.
class CFileSizeLimit
{
public:
    explicit CFileSizeLimit(long long nMaxBytes);
    ~CFileSizeLimit();
    bool IsActive() const { return m_bActive; }

    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;

private:
    bool m_bActive = false;
    unsigned long long m_nOldSoft = 0;
};
