// The proxy part of the traffic store: state, root certificate and capture rules.
import { ref } from 'vue';
import { proxy as client, proxyStateRecord, captureRulesRecord } from '../clients/proxy.js';
import { errorText } from '../bridge/error.js';

const idleProxy = () => proxyStateRecord({});
const allRules = () => captureRulesRecord({});
const cancelled = (err) => errorText(err).includes('отменена');

export function useProxyPart(error) {
  const proxy = ref(idleProxy());
  const certificate = ref(null);
  const captureRules = ref(allRules());
  const busy = ref(false);
  const manualInstallNeeded = ref(false);

  async function attempt(call, apply) {
    try {
      apply(await call());
    } catch (err) {
      error.value = errorText(err);
    }
  }
  const refreshProxy = () => attempt(client.state, (s) => (proxy.value = s ?? idleProxy()));
  const refreshCertificate = () => attempt(client.certificate, (c) => (certificate.value = c));
  const loadCaptureRules = () => attempt(client.captureRules, (r) => (captureRules.value = r));
  const setNetworkAccess = (on) =>
    attempt(() => client.setNetworkAccess(on), (s) => (proxy.value = s ?? idleProxy()));

  // A failure goes to the caller: the dialog shows it and stays open.
  async function saveCaptureRules(rules) {
    captureRules.value = await client.setCaptureRules(rules);
    await refreshProxy();
  }

  async function underBusy(work) {
    if (busy.value) return;
    busy.value = true;
    try {
      await work();
    } finally {
      busy.value = false;
    }
  }

  const toggleProxy = () =>
    underBusy(() =>
      attempt(
        () => (proxy.value.running ? client.stop() : client.start()),
        (s) => {
          proxy.value = s ?? idleProxy();
          error.value = null;
        },
      ),
    );

  const trustChange = (call) =>
    underBusy(async () => {
      manualInstallNeeded.value = false;
      try {
        certificate.value = await call();
      } catch (err) {
        if (cancelled(err)) return;
        error.value = errorText(err);
        if (call === client.installCertificate) {
          manualInstallNeeded.value = true;
          // the manual command comes with the state
          await refreshCertificate();
        }
      }
    });

  function onState(s) {
    if (s) proxy.value = proxyStateRecord(s);
  }

  function resetRules() {
    captureRules.value = allRules();
  }

  return {
    proxy,
    certificate,
    captureRules,
    busy,
    manualInstallNeeded,
    refreshProxy,
    refreshCertificate,
    loadCaptureRules,
    saveCaptureRules,
    setNetworkAccess,
    toggleProxy,
    installCertificate: () => trustChange(client.installCertificate),
    uninstallCertificate: () => trustChange(client.uninstallCertificate),
    onState,
    resetRules,
  };
}
