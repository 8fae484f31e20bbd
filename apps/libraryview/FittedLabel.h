#pragma once

// A label whose text never runs out of it unseen: where it wraps, a word wider than the label (a
// long id, a path) ends in "…"; where it does not, a line that is too long does. The tool tip then
// holds all of it.

#include <QLabel>
#include <QString>
#include <QStringList>

class QFontMetrics;

namespace ml::view
{
// The text as shown in nWidth pixels: with bWrap each word wider than that, else each line that is,
// elided at its end.
QString FitText(const QString& strText, const QFontMetrics& metrics, int nWidth, bool bWrap);

class CFittedLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit CFittedLabel(bool bWrap, QWidget* pParent = nullptr);

    void SetFullText(const QString& strText);
    QString FullText() const { return m_strFull; }
    // Shown always; without one, the tool tip is the whole text while it is cut.
    void SetFullToolTip(const QString& strToolTip);
    bool IsElided() const { return text() != m_strFull; }
    // Not wrapping: as wide as the widest of these too, so that its neighbours stay put while its
    // text changes among them.
    void SetWidthFor(const QStringList& listTexts);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;

private:
    void Fit();

    bool m_bWrap = true;
    QString m_strFull;
    QString m_strToolTip;
    QStringList m_listWidthFor;
};
} // namespace ml::view
