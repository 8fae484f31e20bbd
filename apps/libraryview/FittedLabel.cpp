#include "FittedLabel.h"

#include <algorithm>

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTextLayout>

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

QString CFittedLabel::ShownText() const
{
    return m_bSqueezed ? SqueezedLines().join(QLatin1Char('\n')) : text();
}

QStringList CFittedLabel::SqueezedLines() const
{
    const QRect rect = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const int nWidth = rect.width() - std::max(0, indent());
    if (!m_bWrap || nWidth <= 0 || rect.height() <= 0)
    {
        return {};
    }
    const QString strText = text();
    QString strLaidOut = strText;
    strLaidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(strLaidOut, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    const QFontMetrics metrics = fontMetrics();
    QVector<int> vecStarts;
    int nBottom = 0;
    bool bMore = false;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
    {
        line.setLineWidth(nWidth);
        // The first line shows whatever the height: one line is the least a label is given.
        if (!vecStarts.isEmpty() && nBottom + metrics.height() > rect.height())
        {
            bMore = true;
            break;
        }
        vecStarts << line.textStart();
        nBottom += metrics.lineSpacing();
    }
    layout.endLayout();
    if (!bMore)
    {
        return {};
    }
    QStringList listLines;
    for (int i = 0; i + 1 < vecStarts.size(); ++i)
    {
        listLines << strText.mid(vecStarts.at(i), vecStarts.at(i + 1) - vecStarts.at(i)).trimmed();
    }
    // The last line holds the rest, cut; it says "…" even when the rest is short.
    const QString strRest = strText.mid(vecStarts.last()).replace(QLatin1Char('\n'), QLatin1Char(' '));
    QString strLast = metrics.elidedText(strRest, Qt::ElideRight, nWidth);
    if (strLast == strRest)
    {
        strLast = metrics.elidedText(strRest.trimmed() + QChar(0x2026), Qt::ElideRight, nWidth);
    }
    listLines << strLast;
    return listLines;
}

void CFittedLabel::paintEvent(QPaintEvent* pEvent)
{
    if (!m_bSqueezed)
    {
        QLabel::paintEvent(pEvent);
        return;
    }
    // From the top, so that its start stays in view, as the label shows a text that fits.
    QPainter painter(this);
    drawFrame(&painter);
    painter.setPen(palette().color(foregroundRole()));
    const QRect rect = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QFontMetrics metrics = fontMetrics();
    const Qt::Alignment eAlign = QStyle::visualAlignment(layoutDirection(), alignment());
    int nBaseline = rect.top() + metrics.ascent();
    for (const QString& strLine : SqueezedLines())
    {
        const int nAdvance = metrics.horizontalAdvance(strLine);
        int nX = rect.left() + std::max(0, indent());
        if (eAlign & Qt::AlignRight)
        {
            nX = rect.right() + 1 - nAdvance;
        }
        else if (eAlign & Qt::AlignHCenter)
        {
            nX = rect.left() + (rect.width() - nAdvance) / 2;
        }
        painter.drawText(QPoint(nX, nBaseline), strLine);
        nBaseline += metrics.lineSpacing();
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
    const bool bSqueezed = nWidth > 0 && !SqueezedLines().isEmpty();
    if (bSqueezed != m_bSqueezed)
    {
        m_bSqueezed = bSqueezed;
        update();
    }
    // Cut: the caller's tool tip (the whole name, the id), or else the whole text; lines left out
    // are in it either way.
    QString strToolTip = IsElided() && m_strToolTip.isEmpty() ? m_strFull : m_strToolTip;
    if (m_bSqueezed && !m_strToolTip.isEmpty())
    {
        strToolTip =
            m_strFull.contains(m_strToolTip) ? m_strFull : m_strFull + QLatin1Char('\n') + m_strToolTip;
    }
    setToolTip(strToolTip);
}

CFittedComboBox::CFittedComboBox(QWidget* pParent)
    : QComboBox(pParent)
{
    connect(this, &QComboBox::currentTextChanged, this, &CFittedComboBox::UpdateToolTip);
}

QString CFittedComboBox::ShownText() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect rect =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // As the style draws the label: a pixel in from each side, the icon before the text.
    int nWidth = rect.width() - 2;
    if (!option.currentIcon.isNull())
    {
        nWidth -= option.iconSize.width() + 4;
    }
    return fontMetrics().elidedText(option.currentText, Qt::ElideRight, std::max(0, nWidth));
}

void CFittedComboBox::paintEvent(QPaintEvent* /*pEvent*/)
{
    // As the box paints itself, with the text cut to its place.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = ShownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void CFittedComboBox::resizeEvent(QResizeEvent* pEvent)
{
    QComboBox::resizeEvent(pEvent);
    UpdateToolTip();
}

void CFittedComboBox::UpdateToolTip()
{
    setToolTip(ShownText() != currentText() ? currentText() : QString());
}
} // namespace ml::view
