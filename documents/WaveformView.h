#pragma once

#include <QColor>
#include <QWidget>

// A decorative bundle of sine curves that swell towards the middle and fade at both edges.
// The curves depend only on the view's size and its own properties; levels fed through
// update(withLevel) move the phase and set the amplitude. The initial faint white is for a
// dark window: on a light one, until a colour is set, the curves take the same faint black.
class WaveformView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double amplitude READ amplitude)
    Q_PROPERTY(QColor waveColor READ waveColor WRITE setWaveColor NOTIFY waveColorChanged)
    Q_PROPERTY(int numberOfWaves READ numberOfWaves WRITE setNumberOfWaves NOTIFY numberOfWavesChanged)
    Q_PROPERTY(double primaryWaveLineWidth READ primaryWaveLineWidth WRITE setPrimaryWaveLineWidth NOTIFY
                   primaryWaveLineWidthChanged)
    Q_PROPERTY(double secondaryWaveLineWidth READ secondaryWaveLineWidth WRITE setSecondaryWaveLineWidth NOTIFY
                   secondaryWaveLineWidthChanged)
    Q_PROPERTY(double idleAmplitude READ idleAmplitude WRITE setIdleAmplitude NOTIFY idleAmplitudeChanged)
    Q_PROPERTY(double frequency READ frequency WRITE setFrequency NOTIFY frequencyChanged)
    Q_PROPERTY(double density READ density WRITE setDensity NOTIFY densityChanged)
    Q_PROPERTY(double phaseShift READ phaseShift WRITE setPhaseShift NOTIFY phaseShiftChanged)

public:
    // The form that scenes use.
    explicit WaveformView(QWidget* parent = nullptr);
    WaveformView(const QRect& frame, QWidget* parent);

    // Moves the phase by phaseShift and sets the amplitude to the level, at least the idle
    // amplitude (a level that is not a number counts as idle); then redraws.
    void updateWithLevel(double level);

    double amplitude() const { return amplitude_; }
    QColor waveColor() const { return waveColor_; }
    void setWaveColor(const QColor& color);
    // What the curves are stroked with in the view's present look.
    QColor strokeColor() const;
    int numberOfWaves() const { return numberOfWaves_; }
    void setNumberOfWaves(int count);
    double primaryWaveLineWidth() const { return primaryWaveLineWidth_; }
    void setPrimaryWaveLineWidth(double width);
    double secondaryWaveLineWidth() const { return secondaryWaveLineWidth_; }
    void setSecondaryWaveLineWidth(double width);
    double idleAmplitude() const { return idleAmplitude_; }
    void setIdleAmplitude(double amplitude);
    double frequency() const { return frequency_; }
    void setFrequency(double frequency);
    double density() const { return density_; }
    void setDensity(double density);
    double phaseShift() const { return phaseShift_; }
    void setPhaseShift(double shift);

signals:
    void waveColorChanged();
    void numberOfWavesChanged();
    void primaryWaveLineWidthChanged();
    void secondaryWaveLineWidthChanged();
    void idleAmplitudeChanged();
    void frequencyChanged();
    void densityChanged();
    void phaseShiftChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double phase_ = 0;
    double amplitude_ = 0.3;
    QColor waveColor_ = QColor::fromRgbF(1, 1, 1, 0.15f);
    bool waveColorSet_ = false;
    int numberOfWaves_ = 5;
    double primaryWaveLineWidth_ = 3.0;
    double secondaryWaveLineWidth_ = 1.0;
    double idleAmplitude_ = 0.01;
    double frequency_ = 1.25;
    double density_ = 5.0;
    double phaseShift_ = -0.15;
};
