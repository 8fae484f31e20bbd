#pragma once

// One line per rule, PASS/FAIL/SKIP with the reason; a summary; JUnit XML for CI.

#include <QString>
#include <QStringList>
#include <QVector>

namespace ml::kit
{
class CRuleReport
{
public:
    enum EOutcome
    {
        Passed,
        Failed,
        Skipped
    };
    struct CRule
    {
        QString strId;
        QString strText;
        EOutcome eOutcome = Skipped;
        QString strReason;
        bool bDecided = false;
        QStringList listDependsOn; // rules declared before it that it cannot be judged without
    };

    // Declares a rule in the order it is printed; undecided rules end as SKIP.
    void Declare(const QString& strId, const QString& strText, const QStringList& listDependsOn = {});
    // The first FAIL of a rule stands; a PASS never replaces a FAIL. A rule whose dependency has
    // failed is not failed but skipped "because <dependency> failed": one fault, one FAIL.
    void Pass(const QString& strId, const QString& strReason = QString());
    void Fail(const QString& strId, const QString& strReason);
    void Skip(const QString& strId, const QString& strReason);
    bool HasFailed(const QString& strId) const;
    bool IsDecided(const QString& strId) const;
    // Gives the rules not decided whose dependency failed that reason; call before reporting.
    void Conclude();

    int Failures() const;
    // The lines, then "summary: N passed, N failed, N skipped".
    QString Text(const QString& strPrefix = QString()) const;
    bool WriteJunit(const QString& strPath, const QString& strSuite) const;
    const QVector<CRule>& Rules() const { return m_vecRules; }

private:
    // The failed rule that keeps this one from being judged, directly or through a skipped one.
    QString FailedDependency(const CRule& rule) const;
    CRule* Find(const QString& strId);
    const CRule* Find(const QString& strId) const;
    QVector<CRule> m_vecRules;
};
} // namespace ml::kit
