#include "FittedLabel.h"

#include <algorithm>

#include <QEvent>
#include <QFontMetrics>
#include <QStringList>

namespace ml::view
{
QString FitText(const QString& strText, const QFontMetrics& metrics, int nWidth, bool bWrap)
{
    if (nWidth <= 0)
    {
        return strText;
    }
    QStringList listLines = strText.split(QLatin1Char('\n'));
    for (QString& strLine : listLines)
    {
        if (!bWrap)
        {
            strLine = metrics.elidedText(strLine, Qt::ElideRight, nWidth);
            continue;
        }
        // The label breaks lines at blanks itself; only a word wider than a line is cut.
        QStringList listWords = strLine.split(QLatin1Char(' '));
        for (QString& strWord : listWords)
        {
            if (metrics.horizontalAdvance(strWord) > nWidth)
            {
                strWord = metrics.elidedText(strWord, Qt::ElideRight, nWidth);
            }
        }
        strLine = listWords.join(QLatin1Char(' '));
    }
    return listLines.join(QLatin1Char('\n'));
}

CFittedLabel::CFittedLabel(bool bWrap, QWidget* pParent)
    : QLabel(pParent)
    , m_bWrap(bWrap)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(bWrap);
    // Its width comes from the layout, never from its text: a long id must not widen the panel.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void CFittedLabel::SetFullText(const QString& strText)
{
    m_strFull = strText;
    Fit();
}

void CFittedLabel::SetFullToolTip(const QString& strToolTip)
{
    m_strToolTip = strToolTip;
    Fit();
}

void CFittedLabel::SetWidthFor(const QStringList& listTexts)
{
    if (listTexts != m_listWidthFor)
    {
        m_listWidthFor = listTexts;
        updateGeometry();
    }
}

QSize CFittedLabel::sizeHint() const
{
    // As wide as the whole text, not as what the last width left of it.
    QSize size = QLabel::sizeHint();
    if (!m_bWrap)
    {
        int nWidest = fontMetrics().horizontalAdvance(m_strFull);
        for (const QString& strText : m_listWidthFor)
        {
            nWidest = std::max(nWidest, fontMetrics().horizontalAdvance(strText));
        }
        size.rwidth() += nWidest - fontMetrics().horizontalAdvance(text());
    }
    return size;
}

QSize CFittedLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

void CFittedLabel::resizeEvent(QResizeEvent* pEvent)
{
    QLabel::resizeEvent(pEvent);
    Fit();
}

void CFittedLabel::changeEvent(QEvent* pEvent)
{
    QLabel::changeEvent(pEvent);
    if (pEvent->type() == QEvent::FontChange || pEvent->type() == QEvent::StyleChange)
    {
        Fit();
    }
}

void CFittedLabel::Fit()
{
    // Until it has a size of its own (not yet shown), it holds the whole text.
    const int nWidth = testAttribute(Qt::WA_Resized) || isVisible()
                           ? contentsRect().width() - 2 * margin() - std::max(0, indent())
                           : 0;
    const QString strShown = FitText(m_strFull, fontMetrics(), nWidth, m_bWrap);
    setText(strShown);
    // Cut: the caller's tool tip (the whole name, the id), or else the whole text.
    setToolTip(strShown != m_strFull && m_strToolTip.isEmpty() ? m_strFull : m_strToolTip);
}
} // namespace ml::view
