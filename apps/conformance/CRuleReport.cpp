/*
 * Collects the outcome of each declared rule and prints the result as text or JUnit XML. A rule
 * has to be declared before Pass, Fail or Skip can reach it; an unknown id is ignored. Outcome and
 * decided flag are separate: a rule starts as Skipped but undecided, so a later call can still
 * settle it. Conclude comes after the last judgement and before the output, to give undecided
 * rules the failed dependency as their reason.
 */
#include "CRuleReport.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamWriter>

namespace ml::kit
{
// Declaring an id again changes nothing: the first text and dependencies stand, and so does an
// outcome already reached.
void CRuleReport::Declare(const QString& strId, const QString& strText, const QStringList& listDependsOn)
{
    if (!Find(strId))
    {
        m_vecRules.push_back({strId, strText, Skipped, QStringLiteral("not reached"), false, listDependsOn});
    }
}

// Finds the root of a chain: if C needs B, B needs A, A failed and B was skipped, the answer for C
// is A. A dependency that passed ends its branch, and one that was never declared is ignored.
QString CRuleReport::FailedDependency(const CRule& rule) const
{
    // Dependencies are declared earlier, so the walk ends.
    for (const QString& strDependency : rule.listDependsOn)
    {
        const CRule* pDependency = Find(strDependency);
        if (!pDependency || pDependency == &rule)
        {
            continue;
        }
        if (pDependency->eOutcome == Failed)
        {
            return strDependency;
        }
        // Undecided rules are Skipped as well, so the walk also goes through those not yet
        // reached.
        if (pDependency->eOutcome == Skipped)
        {
            const QString strCause = FailedDependency(*pDependency);
            if (!strCause.isEmpty())
            {
                return strCause;
            }
        }
    }
    return {};
}

void CRuleReport::Conclude()
{
    for (CRule& rule : m_vecRules)
    {
        if (!rule.bDecided)
        {
            const QString strCause = FailedDependency(rule);
            if (!strCause.isEmpty())
            {
                // The outcome is already Skipped, as in every undecided rule; only the reason
                // changes.
                rule.strReason = QStringLiteral("because %1 failed").arg(strCause);
                rule.bDecided = true;
            }
        }
    }
}

CRuleReport::CRule* CRuleReport::Find(const QString& strId)
{
    for (CRule& rule : m_vecRules)
    {
        if (rule.strId == strId)
        {
            return &rule;
        }
    }
    return nullptr;
}

const CRuleReport::CRule* CRuleReport::Find(const QString& strId) const
{
    // The cast is harmless because the other overload only searches and changes nothing.
    return const_cast<CRuleReport*>(this)->Find(strId);
}

void CRuleReport::Pass(const QString& strId, const QString& strReason)
{
    CRule* pRule = Find(strId);
    // A pass does replace a skip, even a decided one.
    if (pRule && pRule->eOutcome != Failed)
    {
        pRule->eOutcome = Passed;
        pRule->strReason = strReason;
        pRule->bDecided = true;
    }
}

void CRuleReport::Fail(const QString& strId, const QString& strReason)
{
    CRule* pRule = Find(strId);
    if (pRule && pRule->eOutcome != Failed)
    {
        const QString strCause = FailedDependency(*pRule);
        if (!strCause.isEmpty())
        {
            // With a failed dependency, a rule that has already passed keeps its PASS and the new
            // failure is dropped.
            if (pRule->eOutcome != Passed)
            {
                pRule->eOutcome = Skipped;
                pRule->strReason = QStringLiteral("because %1 failed").arg(strCause);
                pRule->bDecided = true;
            }
            return;
        }
        pRule->eOutcome = Failed;
        pRule->strReason = strReason;
        pRule->bDecided = true;
    }
}

void CRuleReport::Skip(const QString& strId, const QString& strReason)
{
    CRule* pRule = Find(strId);
    // The first reason stands. Pass and Fail set the flag too, so a skip cannot take back either
    // of them.
    if (pRule && !pRule->bDecided)
    {
        pRule->strReason = strReason;
        pRule->bDecided = true;
    }
}

bool CRuleReport::HasFailed(const QString& strId) const
{
    const CRule* pRule = Find(strId);
    return pRule && pRule->eOutcome == Failed;
}

bool CRuleReport::IsDecided(const QString& strId) const
{
    const CRule* pRule = Find(strId);
    return pRule && pRule->bDecided;
}

int CRuleReport::Failures() const
{
    int nFailed = 0;
    for (const CRule& rule : m_vecRules)
    {
        nFailed += rule.eOutcome == Failed ? 1 : 0;
    }
    return nFailed;
}

QString CRuleReport::Text(const QString& strPrefix) const
{
    QString strText;
    int nCount[3] = {0, 0, 0};
    for (const CRule& rule : m_vecRules)
    {
        // Indexed by EOutcome, as is nCount, so the words must keep the order of the enumerators.
        static const char* const aWords[] = {"PASS", "FAIL", "SKIP"};
        ++nCount[rule.eOutcome];
        // All four texts go in with one arg call, so a "%1" inside a rule's text is not taken for
        // a placeholder.
        strText += QStringLiteral("%1%2 %3: %4")
                       .arg(strPrefix, QLatin1String(aWords[rule.eOutcome]), rule.strId, rule.strText);
        if (!rule.strReason.isEmpty())
        {
            strText += QStringLiteral(" (%1)").arg(rule.strReason);
        }
        strText += QLatin1Char('\n');
    }
    strText += QStringLiteral("%1summary: %2 passed, %3 failed, %4 skipped\n")
                   .arg(strPrefix)
                   .arg(nCount[Passed])
                   .arg(nCount[Failed])
                   .arg(nCount[Skipped]);
    return strText;
}

bool CRuleReport::WriteJunit(const QString& strPath, const QString& strSuite) const
{
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed
    // write leaves an earlier report as it was.
    QSaveFile file(strPath);
    if (!file.open(QIODevice::WriteOnly))
    {
        return false;
    }
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), strSuite);
    xml.writeAttribute(QStringLiteral("tests"), QString::number(m_vecRules.size()));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(Failures()));
    for (const CRule& rule : m_vecRules)
    {
        xml.writeStartElement(QStringLiteral("testcase"));
        xml.writeAttribute(QStringLiteral("classname"), strSuite);
        xml.writeAttribute(QStringLiteral("name"), rule.strId);
        if (rule.eOutcome == Failed)
        {
            xml.writeStartElement(QStringLiteral("failure"));
            // The attribute says what went wrong in this run, the element's text what the rule
            // demands.
            xml.writeAttribute(QStringLiteral("message"), rule.strReason);
            xml.writeCharacters(rule.strText);
            xml.writeEndElement();
        }
        else if (rule.eOutcome == Skipped)
        {
            xml.writeStartElement(QStringLiteral("skipped"));
            xml.writeAttribute(QStringLiteral("message"), rule.strReason);
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return file.commit();
}
} // namespace ml::kit
